#include "accounting_pos/ui/admin/updates_page.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/main_window.h"
#include "accounting_pos/ui/shell/navigation.h"
#include "accounting_pos/ui/admin/updater.h"
#include "accounting_pos/version.h"

namespace tarnu {

namespace {

const char* const kCardStyle =
    "QFrame { background: #ffffff; border: 1px solid #d9e2ec; border-radius: 6px; }"
    "QLabel { border: 0; color: #1f2937; font-size: 14px; }"
    "QPushButton { background: #0f8f5f; color: white; border: 0; border-radius: 4px; padding: 9px 18px;"
    " font-weight: 800; }"
    "QPushButton:disabled { background: #a7b3c2; }"
    "QTextEdit { border: 1px solid #d9e2ec; border-radius: 4px; background: #f8fafc; padding: 10px;"
    " font-size: 13px; }";

// The page's title, version caption and buttons are fixed Arabic; what the
// check says reads in the interface language.
QString said(const char* key, const QVariantMap& values = {}) {
  return Translator(interface_language()).text(QString::fromLatin1(key), values);
}

}  // namespace

UpdatesPage::UpdatesPage(Updater& updater, Qt::LayoutDirection direction, QWidget* parent)
    : QWidget(parent), updater_(&updater) {
  setLayoutDirection(direction);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(32, 28, 32, 28);
  layout->setSpacing(16);

  auto* title = new QLabel(QStringLiteral("تحديثات النظام"));
  title->setStyleSheet(QStringLiteral("font-size: 24px; font-weight: 900; color: #1f2937;"));

  auto* card = new QFrame();
  card->setStyleSheet(QString::fromUtf8(kCardStyle));
  auto* card_layout = new QVBoxLayout(card);
  card_layout->setContentsMargins(20, 18, 20, 18);
  card_layout->setSpacing(12);

  available_update_data.reset();

  update_current_label = new QLabel(QStringLiteral("النسخة الحالية: v") + APP_VERSION);
  update_status_label = new QLabel(said("updates.status_idle"));
  update_status_label->setWordWrap(true);
  update_notes = new QTextEdit();
  update_notes->setReadOnly(true);
  update_notes->setMinimumHeight(120);
  update_notes->setText(said("updates.no_result"));

  auto* buttons = new QHBoxLayout();
  buttons->setSpacing(10);
  update_check_btn = new QPushButton(QStringLiteral("فحص التحديثات"));
  update_install_btn = new QPushButton(QStringLiteral("تنزيل وتثبيت"));
  update_install_btn->setEnabled(false);
  buttons->addWidget(update_check_btn);
  buttons->addWidget(update_install_btn);
  buttons->addStretch(1);

  card_layout->addWidget(update_current_label);
  card_layout->addWidget(update_status_label);
  card_layout->addWidget(update_notes);
  card_layout->addLayout(buttons);

  layout->addWidget(title);
  layout->addWidget(card);
  layout->addStretch(1);

  connect(update_check_btn, &QPushButton::clicked, this, &UpdatesPage::_run_manual_update_check);
  connect(update_install_btn, &QPushButton::clicked, this, &UpdatesPage::_install_available_update);
  // A reply that arrives after this page has gone is dropped with it.
  connect(&updater, &Updater::manual_update_result, this, &UpdatesPage::_render_update_result);
  connect(&updater, &Updater::manual_update_error, this, &UpdatesPage::_render_update_error);
}

void UpdatesPage::_run_manual_update_check() {
  update_check_btn->setEnabled(false);
  update_install_btn->setEnabled(false);
  available_update_data.reset();
  update_status_label->setText(said("updates.contacting"));
  update_notes->setText(said("updates.wait"));
  if (updater_) updater_->_run_manual_update_check();
}

void UpdatesPage::_render_update_result(const QVariantMap& payload) {
  update_check_btn->setEnabled(true);
  if (!is_json_set(payload.value(QStringLiteral("update_available")))) {
    update_status_label->setText(said("updates.up_to_date", {{"version", APP_VERSION}}));
    // The server's own words, read in the interface language where the program knows them.
    const QVariant message = payload.value(QStringLiteral("message"));
    update_notes->setText(is_json_set(message) ? Translator(interface_language()).refusal(message.toString())
                                               : said("updates.no_new"));
    update_install_btn->setEnabled(false);
    return;
  }

  const UpdateOffer offer = UpdateOffer::from_payload(payload);
  const QString size_text =
      offer.file_size != 0 ? format_file_size(offer.file_size) : said("updates.size_unknown");
  const QVariant notes = payload.value(QStringLiteral("release_notes"));
  const QString notes_text = is_json_set(notes) ? notes.toString() : said("updates.no_notes");
  const QString mandatory = said(offer.is_mandatory ? "updates.mandatory_yes" : "updates.mandatory_no");

  available_update_data = payload;
  update_status_label->setText(said("updates.available", {{"version", offer.version}}));
  update_notes->setText(said("updates.details", {{"version", offer.version},
                                                 {"size", size_text},
                                                 {"mandatory", mandatory},
                                                 {"notes", notes_text}}));
  update_install_btn->setEnabled(is_json_set(payload.value(QStringLiteral("download_url"))));
}

void UpdatesPage::_render_update_error(const QString& message) {
  update_check_btn->setEnabled(true);
  update_install_btn->setEnabled(false);
  update_status_label->setText(said("updates.check_failed"));
  // The program's own reason in the interface language; a library's words
  // go to the log rather than to an Arabic reader.
  update_notes->setText(
      said("updates.check_failed_details", {{"reason", Translator(interface_language()).refusal(message)}}));
}

void UpdatesPage::_install_available_update() {
  if (!available_update_data || available_update_data->isEmpty() || !updater_) return;
  const UpdateOffer offer = UpdateOffer::from_payload(*available_update_data);
  if (!may_install_update(updater_->user(), offer.is_mandatory)) return;
  updater_->_download_and_apply_update(offer.version, offer.download_url, offer.file_size, offer.file_hash,
                                       offer.signature);
}

}  // namespace tarnu

TARNU_REGISTER_PAGE("updates", [](tarnu::MainWindow& window) -> QWidget* {
  tarnu::Updater* updater = tarnu::updater_of(window);
  if (!updater) return nullptr;
  return new tarnu::UpdatesPage(*updater, window.translator.direction());
})
