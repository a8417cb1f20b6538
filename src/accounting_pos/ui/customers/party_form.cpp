/*
 * Builds the shared pieces of the party edit dialogs: each helper creates ready-styled widgets or
 * adds a finished block to the caller's layout. Widgets get their look mainly through object names
 * that a style sheet can match, and they belong to the parent passed in, so callers don't delete
 * them. Nothing is kept here between calls; the dialog holds the returned pointers and reads or
 * fills the fields itself. The add_ helpers append to the layout, so the order of calls is the
 * order on screen.
 */
#include "accounting_pos/ui/customers/party_form.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

namespace tarnu::party_form {

QLabel* add_heading(QVBoxLayout* layout, const QString& text, QWidget* parent) {
  auto* heading = new QLabel(text, parent);
  heading->setObjectName(QStringLiteral("pageTitleClassic"));
  heading->setAlignment(Qt::AlignCenter);
  layout->addWidget(heading);
  auto* line = new QFrame(parent);
  line->setFrameShape(QFrame::HLine);
  line->setFrameShadow(QFrame::Sunken);
  layout->addWidget(line);
  return heading;
}

QLabel* field_label(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("fieldLabel"));
  label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return label;
}

QLineEdit* input(const QString& value, QWidget* parent) {
  auto* field = new QLineEdit(value, parent);
  field->setObjectName(QStringLiteral("compactInput"));
  return field;
}

QLineEdit* code_input(QWidget* parent) {
  QLineEdit* field = input(QString(), parent);
  field->setReadOnly(true);
  field->setStyleSheet(QStringLiteral("background-color: #f8f9fa; color: #6c757d; font-weight: bold;"));
  return field;
}

QLabel* boxed_figure(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(QStringLiteral("summaryValueLabel"));
  label->setAlignment(Qt::AlignCenter);
  label->setStyleSheet(QStringLiteral(
      "font-size: 14px; font-weight: bold; color: #2c3e50; background-color: #e9ecef; padding: 4px; "
      "border-radius: 4px; border: 1px solid #ced4da;"));
  // The form may not squeeze the boxed figure below one line of its font.
  label->ensurePolished();
  // Needs the polish above: only then does sizeHint count the font and the 4px padding of the
  // style sheet. Read earlier, it could give a lower height and clip the figure.
  label->setMinimumHeight(label->sizeHint().height());
  return label;
}

QCheckBox* active_check(const QString& text, QWidget* parent) {
  auto* check = new QCheckBox(text, parent);
  check->setObjectName(QStringLiteral("classicCheck"));
  check->setChecked(true);
  return check;
}

// The form is created without a parent, so the caller must add it to a layout, which then takes it
// over.
QFormLayout* column() {
  auto* form = new QFormLayout();
  form->setSpacing(12);
  form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
  return form;
}

void add_address_and_notes(QVBoxLayout* layout, QTextEdit** address, QTextEdit** notes,
                           const QString& address_label, const QString& notes_label, QWidget* parent) {
  *address = new QTextEdit(parent);
  *notes = new QTextEdit(parent);
  for (QTextEdit* edit : {*address, *notes}) {
    edit->setObjectName(QStringLiteral("compactTextEdit"));
    edit->setFixedHeight(50);
  }
  auto* texts = new QFormLayout();
  texts->setSpacing(12);
  texts->setLabelAlignment(Qt::AlignRight | Qt::AlignTop);
  texts->addRow(field_label(address_label, parent), *address);
  texts->addRow(field_label(notes_label, parent), *notes);
  layout->addLayout(texts);
  // Takes up the spare height, so the two 50 px boxes stay right under the columns.
  layout->addStretch();
}

// Writes the new buttons through save and close, which must both be valid pointers. The parent may
// not be null either, because its style supplies the icons.
void add_save_and_close(QVBoxLayout* layout, QPushButton** save, QPushButton** close, const QString& save_text,
                        const QString& close_text, QWidget* parent) {
  *save = new QPushButton(parent->style()->standardIcon(QStyle::SP_DialogSaveButton), save_text, parent);
  (*save)->setObjectName(QStringLiteral("posFinishButton"));
  *close = new QPushButton(parent->style()->standardIcon(QStyle::SP_DialogCancelButton), close_text, parent);
  (*close)->setObjectName(QStringLiteral("posDangerButton"));
  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  buttons->addStretch();
  for (QPushButton* button : {*save, *close}) {
    button->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(button);
  }
  layout->addLayout(buttons);
}

}  // namespace tarnu::party_form
