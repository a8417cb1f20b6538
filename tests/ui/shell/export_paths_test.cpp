// Where the boxes that ask for a file to keep open: the user's documents
// folder or the folder last chosen on this device, never the program's
// working folder; and every such box of the screens asks through the one
// function that proposes it.

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QPrintDialog>
#include <QPrinter>
#include <QRegularExpression>

#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "support/test_support.h"

namespace tarnu {
namespace {

class ExportPathsTest : public testing::AppDirTest {
 protected:
  void SetUp() override {
    testing::ensure_gui_app();
    home_ = QDir(app_dir_.path()).filePath(QStringLiteral("home"));
    documents_ = QDir(home_).filePath(QStringLiteral("Documents"));
    ASSERT_TRUE(QDir().mkpath(documents_));
    qputenv("HOME", home_.toLocal8Bit());
    qunsetenv("XDG_CONFIG_HOME");
  }
  QString home_;
  QString documents_;
};

TEST_F(ExportPathsTest, PrintToFileProposesTheExportFolderAndRemembersTheFolderPrintedTo) {
  QPrinter printer(QPrinter::HighResolution);
  QPrintDialog dialog(&printer);
  propose_print_file(dialog, QStringLiteral("labels.pdf"));
  QLineEdit* field = dialog.findChild<QLineEdit*>(QStringLiteral("filename"));
  ASSERT_NE(field, nullptr) << "the print dialog's file field";
  EXPECT_EQ(field->text(), QDir(documents_).filePath(QStringLiteral("labels.pdf")));

  // Printed to a file elsewhere: the next box proposes that folder.
  const QString elsewhere = QDir(app_dir_.path()).filePath(QStringLiteral("elsewhere"));
  ASSERT_TRUE(QDir().mkpath(elsewhere));
  printer.setOutputFileName(QDir(elsewhere).filePath(QStringLiteral("labels.pdf")));
  emit dialog.accepted(&printer);
  EXPECT_EQ(remembered_export_folder(), elsewhere);
  EXPECT_EQ(export_folder(), elsewhere);

  // A print to a printer changes nothing.
  QPrinter to_paper(QPrinter::HighResolution);
  QPrintDialog paper_dialog(&to_paper);
  propose_print_file(paper_dialog, QStringLiteral("voucher.pdf"));
  EXPECT_EQ(paper_dialog.findChild<QLineEdit*>(QStringLiteral("filename"))->text(),
            QDir(elsewhere).filePath(QStringLiteral("voucher.pdf")));
  emit paper_dialog.accepted(&to_paper);
  EXPECT_EQ(remembered_export_folder(), elsewhere);
}

// The screens' code, comments left out.
QStringList ui_sources(const QString& root) {
  QStringList files;
  QDirIterator it(root + QStringLiteral("/accounting_pos/ui"), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                  QDir::Files, QDirIterator::Subdirectories);
  while (it.hasNext()) files << it.next();
  files.sort();
  return files;
}

QString code_of(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return QString();
  QString code = QString::fromUtf8(file.readAll());
  code.remove(QRegularExpression(QStringLiteral(R"(//[^\n]*)")));
  code.remove(QRegularExpression(QStringLiteral(R"(/\*.*?\*/)"), QRegularExpression::DotMatchesEverythingOption));
  return code;
}

// A box that asks where to write a file is asked through ask_export_path,
// and a print dialog (whose "print to file" is such a box) is given its
// proposal through propose_print_file; the one function itself is the only
// place that calls Qt's save box.
TEST(SaveBoxesSourceTest, EveryScreenAsksWhereToWriteThroughTheOneFunction) {
  const QString root = QStringLiteral(TARNU_SOURCE_TREE);
  const QStringList files = ui_sources(root);
  ASSERT_GT(files.size(), 50) << root.toStdString();
  const QString own = QStringLiteral("/accounting_pos/ui/shell/prompter.cpp");
  const QRegularExpression direct(QStringLiteral(R"(getSaveFileName|QFileDialog\s*(::|\w+\s*[({])|)"
                                                 R"(prompter\(\)\s*\.\s*save_file_name\s*\()"));
  const QRegularExpression print_dialog(
      QStringLiteral(R"(QPrintDialog\s*>?\s*\(|QPrintDialog\s+(\w+)\s*[({]|QPrintDialog>\s*(\w+))"));
  QStringList found;
  int print_dialogs = 0;
  for (const QString& path : files) {
    const QString code = code_of(path);
    const QString name = QString(path).remove(root);
    if (!name.endsWith(own)) {
      for (auto it = direct.globalMatch(code); it.hasNext();) found << name + QStringLiteral(": ") + it.next().captured(0);
    }
    for (auto it = print_dialog.globalMatch(code); it.hasNext();) {
      const QRegularExpressionMatch match = it.next();
      const QString variable = match.captured(1);
      ++print_dialogs;
      if (variable.isEmpty()) {
        found << name + QStringLiteral(": a print dialog made without a name: ") + match.captured(0);
        continue;
      }
      const QRegularExpression proposed(QStringLiteral(R"(propose_print_file\s*\(\s*\*?\s*)") +
                                        QRegularExpression::escape(variable) + QStringLiteral(R"(\s*,)"));
      if (!proposed.match(code, match.capturedEnd()).hasMatch())
        found << name + QStringLiteral(": print dialog ") + variable + QStringLiteral(" without propose_print_file");
    }
  }
  EXPECT_GE(print_dialogs, 4);
  EXPECT_TRUE(found.isEmpty()) << found.join('\n').toStdString();
}

}  // namespace
}  // namespace tarnu
