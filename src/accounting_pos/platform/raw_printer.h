#pragma once

// Raw bytes to a named printer, bypassing any driver rendering (cash-drawer
// pulses and the like). The steps follow a print spooler's raw job: open the
// printer, start a raw document, start a page, write, end page, end document,
// close. On Linux the job goes to CUPS as "lp -d <printer> -o raw".

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <stdexcept>

namespace tarnu {

// Failure of the print system itself (no print system, a tool that cannot be
// started), as opposed to a step the print system refused.
class RawPrinterError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct RawDocInfo {
  QString document_name;
  QString output_file;  // empty: print to the printer
  QString data_type = QStringLiteral("RAW");
};

// An open printer. Every step reports refusal by its result; errors of the
// print system itself are thrown as RawPrinterError.
class RawPrinter {
 public:
  virtual ~RawPrinter() = default;
  // Job identifier, 0 when the document could not be started.
  virtual qint64 start_doc(const RawDocInfo& info) = 0;
  virtual bool start_page() = 0;
  // True when the print system accepted the bytes.
  virtual bool write(const QByteArray& bytes) = 0;
  virtual bool end_page() = 0;
  virtual bool end_doc() = 0;
  virtual bool close() = 0;
};

class RawPrinterPort {
 public:
  virtual ~RawPrinterPort() = default;
  // Null when no printer of that name can be opened.
  virtual std::unique_ptr<RawPrinter> open_printer(const QString& printer_name) = 0;
};

// CUPS through its command-line client. The printer must be known to
// "lpstat -p"; each write is sent as one raw job through "lp" with the bytes
// on standard input. Programs run with an argument list, never a shell.
class CupsRawPrinterPort : public RawPrinterPort {
 public:
  CupsRawPrinterPort(QString lp_program = QStringLiteral("lp"),
                     QString lpstat_program = QStringLiteral("lpstat"), int timeout_ms = 15000);
  std::unique_ptr<RawPrinter> open_printer(const QString& printer_name) override;

  // Names CUPS accepts as a destination: printable, no blank, '/', '#' or
  // '\\', not starting with '-' (so it can never be read as an option).
  static bool is_acceptable_printer_name(const QString& printer_name);

 private:
  QString lp_program_;
  QString lpstat_program_;
  int timeout_ms_;
};

// Test double: records every step and can refuse or throw at any one.
class RecordingRawPrinterPort : public RawPrinterPort {
 public:
  enum class Step { None, Open, StartDoc, StartPage, Write, EndPage, EndDoc, Close };
  enum class Mode { Refuse, Throw };

  struct Job {
    QString printer_name;
    RawDocInfo info;
    QByteArray bytes;
  };

  // The step that fails (refused by result, or RawPrinterError thrown).
  void fail_at(Step step, Mode mode = Mode::Refuse) {
    fail_step_ = step;
    fail_mode_ = mode;
  }

  // Steps in order: "open:<name>", "start_doc:<name>:<data type>",
  // "start_page", "write:<hex>", "end_page", "end_doc", "close".
  QStringList calls() const { return calls_; }
  // Documents whose bytes were accepted.
  QList<Job> jobs() const { return jobs_; }
  void clear();

  std::unique_ptr<RawPrinter> open_printer(const QString& printer_name) override;

 private:
  friend class RecordingRawPrinter;
  bool should_fail(Step step);  // records nothing; throws in Throw mode

  Step fail_step_ = Step::None;
  Mode fail_mode_ = Mode::Refuse;
  QStringList calls_;
  QList<Job> jobs_;
};

// The port used by code that prints raw bytes; CUPS unless replaced.
std::shared_ptr<RawPrinterPort> raw_printer_port();
// Replaces the port (tests); null restores the CUPS port.
void set_raw_printer_port(std::shared_ptr<RawPrinterPort> port);

}  // namespace tarnu
