#pragma once
// The application's look for layout tests: its style sheet and, when
// scripts/setup fetched it, its font (else the installed Arabic font it
// falls back to). The including target defines TARNU_FONT_DIR.
#include <QDir>
#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QStringList>
#include "accounting_pos/ui/shell/style.h"

namespace tarnu {

inline void apply_application_look() {
  // The font is registered once; the substitutions and the style are put
  // back after each test, so each test that needs them makes them again.
  static const QStringList families = [] {
    QStringList found;
    const QString font = QDir(QStringLiteral(TARNU_FONT_DIR)).filePath("Cairo.ttf");
    if (QFile::exists(font))
      found = QFontDatabase::applicationFontFamilies(QFontDatabase::addApplicationFont(font));
    found << "Noto Sans Arabic" << "Noto Naskh Arabic";
    return found;
  }();
  QFont::insertSubstitutions("Segoe UI", families);
  QFont::insertSubstitutions("Tahoma", families);
  apply_application_style();
}

}  // namespace tarnu
