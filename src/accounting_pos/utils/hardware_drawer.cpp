/*
 * Turns a text of decimal byte values into raw bytes and sends them to a named printer as a single
 * raw document. The text is parsed completely before the printer is opened, so a malformed command
 * starts no print job. From there each step relies on the one before: open, start the document,
 * start the page, write, end the page, end the document, close. Exceptions from the printer layer
 * are caught and logged here, and the caller sees false.
 */
#include "accounting_pos/utils/hardware_drawer.h"

#include <QByteArray>
#include <QStringList>
#include <exception>
#include <memory>

#include "accounting_pos/core/logger.h"
#include "accounting_pos/platform/raw_printer.h"

namespace tarnu {

namespace {

const Logger& logger() {
  static const Logger instance = get_logger(QStringLiteral("accounting_pos.utils.hardware_drawer"));
  return instance;
}

// Not derived from std::exception. kick_cash_drawer catches it by type around the parsing alone,
// which keeps a bad command apart from printer failures in the log.
struct CommandFormatError {
  QString text;
};

// A piece made only of digit characters is counted; it must then be a
// decimal number from 0 to 255.
bool is_digit_piece(const QString& piece) {
  if (piece.isEmpty()) return false;
  for (const QChar ch : piece) {
    if (ch.digitValue() < 0) return false;
  }
  return true;
}

QByteArray command_bytes(const QString& command) {
  QByteArray bytes;
  const QStringList pieces = command.split(QLatin1Char(','));
  for (const QString& raw : pieces) {
    const QString piece = raw.trimmed();
    // Skipping keeps the remaining bytes: "27,,x,112" yields the two bytes 27 and 112.
    if (!is_digit_piece(piece)) continue;
    int value = 0;
    for (const QChar ch : piece) {
      // Superscripts and the like have a digit value but are no decimal digits.
      if (ch.category() != QChar::Number_DecimalDigit) {
        throw CommandFormatError{QStringLiteral("'%1' is not a decimal number").arg(piece)};
      }
      value = value * 10 + ch.digitValue();
      // Tested after each digit, so value cannot overflow however long the piece is: "2560" passes
      // 2 and 25 and stops at 256.
      if (value > 255) {
        throw CommandFormatError{QStringLiteral("byte value %1 is not in 0 to 255").arg(piece)};
      }
    }
    bytes.append(static_cast<char>(value));
  }
  return bytes;
}

// Closes the printer on every way out, once.
class PrinterCloser {
 public:
  explicit PrinterCloser(RawPrinter* printer) : printer_(printer) {}
  ~PrinterCloser() {
    if (!printer_) return;
    try {
      printer_->close();
    } catch (...) {
    }
  }
  void close() {
    RawPrinter* printer = printer_;
    // Cleared before the call, so the destructor does not close a second time when close() throws.
    printer_ = nullptr;
    printer->close();
  }

 private:
  RawPrinter* printer_;
};

}  // namespace

bool kick_cash_drawer(const QString& printer_name, const QString& command) {
  if (printer_name.isEmpty() || command.isEmpty()) return false;

  QByteArray bytes;
  try {
    bytes = command_bytes(command);
  } catch (const CommandFormatError& error) {
    logger().error(QStringLiteral("Invalid cash drawer command format: ") + error.text);
    return false;
  }
  if (bytes.isEmpty()) return false;

  try {
    const std::shared_ptr<RawPrinterPort> port = raw_printer_port();
    std::unique_ptr<RawPrinter> printer = port->open_printer(printer_name);
    if (!printer) {
      logger().error(QStringLiteral("Failed to open printer: ") + printer_name);
      return false;
    }
    // Declared after printer and therefore destroyed before it, so the raw pointer is still valid
    // when the destructor closes it.
    PrinterCloser closer(printer.get());
    const qint64 job = printer->start_doc(
        RawDocInfo{QStringLiteral("Cash Drawer Kick"), QString(), QStringLiteral("RAW")});
    if (job == 0) {
      closer.close();
      return false;
    }
    if (!printer->start_page()) {
      printer->end_doc();
      closer.close();
      return false;
    }
    const bool written = printer->write(bytes);
    printer->end_page();
    printer->end_doc();
    closer.close();
    return written;
  } catch (const std::exception& error) {
    logger().error(QStringLiteral("Failed to send cash drawer command via winspool: ") +
                   QString::fromUtf8(error.what()));
  } catch (...) {
    logger().error(QStringLiteral("Failed to send cash drawer command via winspool: unknown error"));
  }
  return false;
}

}  // namespace tarnu

