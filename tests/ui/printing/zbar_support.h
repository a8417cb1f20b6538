#pragma once

// Reads barcodes back with the zbarimg and poppler command-line tools, so
// that what is printed is checked by a real decoder.

#include <QImage>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

#include <ostream>

inline void PrintTo(const QStringList& list, std::ostream* out) {
  *out << "[" << list.join(QStringLiteral(" | ")).toStdString() << "]";
}

namespace tarnu::testing {

// Output of a tool, or nothing when it cannot be run.
inline std::optional<QString> run_tool(const QString& program, const QStringList& arguments, int* exit_code = nullptr) {
  if (QStandardPaths::findExecutable(program).isEmpty()) return std::nullopt;
  QProcess process;
  process.start(program, arguments);
  if (!process.waitForFinished(120000)) return std::nullopt;
  if (exit_code) *exit_code = process.exitCode();
  return QString::fromUtf8(process.readAllStandardOutput());
}

// Every Code 128 symbol zbarimg finds in the image files, one text each.
inline QStringList zbar_codes(const QStringList& files) {
  QStringList arguments = {QStringLiteral("--quiet"), QStringLiteral("--xml"), QStringLiteral("-Sdisable"),
                           QStringLiteral("-Scode128.enable")};
  arguments << files;
  const std::optional<QString> out = run_tool(QStringLiteral("zbarimg"), arguments);
  QStringList codes;
  if (!out) return codes;
  // <data><![CDATA[...]]></data> per symbol keeps spaces and line ends.
  qsizetype at = 0;
  const QString open = QStringLiteral("<data><![CDATA["), close = QStringLiteral("]]></data>");
  while ((at = out->indexOf(open, at)) >= 0) {
    const qsizetype start = at + open.size();
    const qsizetype end = out->indexOf(close, start);
    if (end < 0) break;
    codes << out->mid(start, end - start);
    at = end;
  }
  return codes;
}

}  // namespace tarnu::testing
