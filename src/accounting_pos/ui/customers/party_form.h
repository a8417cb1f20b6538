#pragma once

// The edit dialogs of customers and suppliers are one form: a centred
// heading over a rule, labelled compact fields in two columns with the code
// read-only and the balance in a boxed figure, the active check, address
// and notes, and Save and Close at the foot.

#include <QString>

class QCheckBox;
class QFormLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QTextEdit;
class QVBoxLayout;
class QWidget;

namespace tarnu::party_form {

// Adds the heading and the rule under it to `layout`; returns the heading.
QLabel* add_heading(QVBoxLayout* layout, const QString& text, QWidget* parent);
QLabel* field_label(const QString& text, QWidget* parent);
QLineEdit* input(const QString& value, QWidget* parent);
QLineEdit* code_input(QWidget* parent);  // shown greyed, not edited
QLabel* boxed_figure(const QString& text, QWidget* parent);
QCheckBox* active_check(const QString& text, QWidget* parent);
// A column of labelled fields.
QFormLayout* column();
// The address and notes boxes, labelled, under the columns.
void add_address_and_notes(QVBoxLayout* layout, QTextEdit** address, QTextEdit** notes,
                           const QString& address_label, const QString& notes_label, QWidget* parent);
// Save and Close, at the foot; the caller connects them.
void add_save_and_close(QVBoxLayout* layout, QPushButton** save, QPushButton** close, const QString& save_text,
                        const QString& close_text, QWidget* parent);

}  // namespace tarnu::party_form
