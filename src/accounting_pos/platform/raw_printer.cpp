#include "accounting_pos/platform/raw_printer.h"

#include <QMutex>
#include <QMutexLocker>
#include <QProcess>

namespace tarnu {

namespace {

class CupsRawPrinter : public RawPrinter {
 public:
  CupsRawPrinter(QString printer_name, QString lp_program, int timeout_ms)
      : printer_name_(std::move(printer_name)), lp_program_(std::move(lp_program)), timeout_ms_(timeout_ms) {}

  qint64 start_doc(const RawDocInfo& info) override {
    // Only raw data straight to the printer is offered here.
    if (closed_ || in_doc_ || info.data_type.compare(QStringLiteral("RAW"), Qt::CaseInsensitive) != 0 ||
        !info.output_file.isEmpty()) {
      return 0;
    }
    info_ = info;
    in_doc_ = true;
    return ++job_counter_;
  }

  bool start_page() override {
    if (!in_doc_ || in_page_) return false;
    in_page_ = true;
    return true;
  }

  bool write(const QByteArray& bytes) override {
    if (!in_page_) return false;
    QStringList arguments{QStringLiteral("-d"), printer_name_, QStringLiteral("-o"), QStringLiteral("raw")};
    if (!info_.document_name.isEmpty()) arguments << QStringLiteral("-t") << info_.document_name;
    QProcess lp;
    lp.setProcessChannelMode(QProcess::SeparateChannels);
    lp.start(lp_program_, arguments);
    if (!lp.waitForStarted(timeout_ms_)) {
      throw RawPrinterError("cannot start " + lp_program_.toStdString() + ": " +
                            lp.errorString().toStdString());
    }
    lp.write(bytes);
    lp.closeWriteChannel();
    if (!lp.waitForFinished(timeout_ms_)) {
      lp.kill();
      lp.waitForFinished(1000);
      throw RawPrinterError(lp_program_.toStdString() + " did not finish in time");
    }
    return lp.exitStatus() == QProcess::NormalExit && lp.exitCode() == 0;
  }

  bool end_page() override {
    const bool was = in_page_;
    in_page_ = false;
    return was;
  }

  bool end_doc() override {
    const bool was = in_doc_;
    in_page_ = false;
    in_doc_ = false;
    return was;
  }

  bool close() override {
    const bool was = !closed_;
    closed_ = true;
    in_page_ = false;
    in_doc_ = false;
    return was;
  }

 private:
  QString printer_name_;
  QString lp_program_;
  int timeout_ms_;
  RawDocInfo info_;
  bool in_doc_ = false;
  bool in_page_ = false;
  bool closed_ = false;
  qint64 job_counter_ = 0;
};

QMutex port_mutex;
std::shared_ptr<RawPrinterPort> current_port;

}  // namespace

// ---- CUPS ----

CupsRawPrinterPort::CupsRawPrinterPort(QString lp_program, QString lpstat_program, int timeout_ms)
    : lp_program_(std::move(lp_program)), lpstat_program_(std::move(lpstat_program)), timeout_ms_(timeout_ms) {}

bool CupsRawPrinterPort::is_acceptable_printer_name(const QString& printer_name) {
  if (printer_name.isEmpty() || printer_name.size() > 127 || printer_name.startsWith(QLatin1Char('-'))) {
    return false;
  }
  for (const QChar ch : printer_name) {
    if (ch.isSpace() || !ch.isPrint() || ch == QLatin1Char('/') || ch == QLatin1Char('#') ||
        ch == QLatin1Char('\\')) {
      return false;
    }
  }
  return true;
}

std::unique_ptr<RawPrinter> CupsRawPrinterPort::open_printer(const QString& printer_name) {
  if (!is_acceptable_printer_name(printer_name)) return nullptr;
  QProcess lpstat;
  lpstat.start(lpstat_program_, {QStringLiteral("-p"), printer_name});
  if (!lpstat.waitForStarted(timeout_ms_)) {
    throw RawPrinterError("cannot start " + lpstat_program_.toStdString() + ": " +
                          lpstat.errorString().toStdString());
  }
  lpstat.closeWriteChannel();
  if (!lpstat.waitForFinished(timeout_ms_)) {
    lpstat.kill();
    lpstat.waitForFinished(1000);
    throw RawPrinterError(lpstat_program_.toStdString() + " did not finish in time");
  }
  if (lpstat.exitStatus() != QProcess::NormalExit || lpstat.exitCode() != 0) return nullptr;
  return std::make_unique<CupsRawPrinter>(printer_name, lp_program_, timeout_ms_);
}

// ---- recording fake ----

class RecordingRawPrinter : public RawPrinter {
 public:
  using Step = RecordingRawPrinterPort::Step;

  RecordingRawPrinter(RecordingRawPrinterPort* port, QString printer_name)
      : port_(port), printer_name_(std::move(printer_name)) {}

  qint64 start_doc(const RawDocInfo& info) override {
    port_->calls_ << QStringLiteral("start_doc:%1:%2").arg(info.document_name, info.data_type);
    if (port_->should_fail(Step::StartDoc)) return 0;
    info_ = info;
    return 1;
  }
  bool start_page() override { return step(QStringLiteral("start_page"), Step::StartPage); }
  bool write(const QByteArray& bytes) override {
    port_->calls_ << QStringLiteral("write:") + QString::fromLatin1(bytes.toHex(' '));
    if (port_->should_fail(Step::Write)) return false;
    port_->jobs_.append({printer_name_, info_, bytes});
    return true;
  }
  bool end_page() override { return step(QStringLiteral("end_page"), Step::EndPage); }
  bool end_doc() override { return step(QStringLiteral("end_doc"), Step::EndDoc); }
  bool close() override { return step(QStringLiteral("close"), Step::Close); }

 private:
  bool step(const QString& name, Step which) {
    port_->calls_ << name;
    return !port_->should_fail(which);
  }

  RecordingRawPrinterPort* port_;
  QString printer_name_;
  RawDocInfo info_;
};

bool RecordingRawPrinterPort::should_fail(Step step) {
  if (step != fail_step_) return false;
  if (fail_mode_ == Mode::Throw) throw RawPrinterError("simulated print system failure");
  return true;
}

void RecordingRawPrinterPort::clear() {
  calls_.clear();
  jobs_.clear();
}

std::unique_ptr<RawPrinter> RecordingRawPrinterPort::open_printer(const QString& printer_name) {
  calls_ << QStringLiteral("open:") + printer_name;
  if (should_fail(Step::Open)) return nullptr;
  return std::make_unique<RecordingRawPrinter>(this, printer_name);
}

// ---- the injectable instance ----

std::shared_ptr<RawPrinterPort> raw_printer_port() {
  QMutexLocker lock(&port_mutex);
  if (!current_port) current_port = std::make_shared<CupsRawPrinterPort>();
  return current_port;
}

void set_raw_printer_port(std::shared_ptr<RawPrinterPort> port) {
  QMutexLocker lock(&port_mutex);
  current_port = std::move(port);
}

}  // namespace tarnu
