#include "accounting_pos/services/device_language.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <cstring>

#include "accounting_pos/config.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/settings_service.h"

namespace tarnu {

namespace {

const QString kLanguageField = QStringLiteral("language");
const QString kExportFolderField = QStringLiteral("export_folder");
// The shop's default, stored in its one database for every device.
const QString kShopLanguageSetting = QStringLiteral("app_language");

// The file's record; empty for a missing, unreadable or malformed file.
QJsonObject read_device_file() {
  QFile file(device_language_path());
  if (!file.open(QIODevice::ReadOnly)) return {};
  const QJsonDocument document = QJsonDocument::fromJson(file.readAll());
  return document.isObject() ? document.object() : QJsonObject();
}

}  // namespace

QString device_language_path() { return QDir(DATA_DIR()).filePath(QStringLiteral("device.json")); }

QString chosen_device_language() {
  const QJsonValue stored = read_device_file().value(kLanguageField);
  if (!stored.isString()) return QString();
  const QString code = stored.toString();
  // A hand-edited code the program does not know is no choice: the shop's
  // default applies, as for a device that never chose.
  return normalize_language(code) == code ? code : QString();
}

QString device_language(SettingsService* shop) {
  const QString chosen = chosen_device_language();
  if (!chosen.isEmpty()) return chosen;
  std::unique_ptr<SettingsService> own;
  if (!shop) {
    own = std::make_unique<SettingsService>();
    shop = own.get();
  }
  const QVariantMap settings = shop->get_system_settings();
  return normalize_language(settings.value(kShopLanguageSetting, QStringLiteral("ar")).toString());
}

namespace {

// Writes one field of the device file; other fields a later version keeps
// there stay as they are.
void write_device_field(const QString& field, const QString& value) {
  const QString folder = DATA_DIR();
  const QString path = device_language_path();
  // The user reads which file could not be written and what to look at.
  const auto fail = [&path](const QString& why) {
    throw DeviceLanguageError(QStringLiteral("تعذر كتابة الملف %1: ").arg(QDir::toNativeSeparators(path)) + why);
  };
  if (!make_private_folder(folder))
    throw DeviceLanguageError(
        QStringLiteral("تعذر إنشاء المجلد %1 لحفظ لغة هذا الجهاز").arg(QDir::toNativeSeparators(folder)));
  QJsonObject record = read_device_file();
  record.insert(field, value);
  if (!put_private_file(path, QJsonDocument(record).toJson(QJsonDocument::Indented)))
    fail(QString::fromLocal8Bit(std::strerror(errno)));
}

}  // namespace

void choose_device_language(const QString& language) {
  write_device_field(kLanguageField, normalize_language(language));
}

QString remembered_export_folder() {
  const QJsonValue stored = read_device_file().value(kExportFolderField);
  return stored.isString() ? stored.toString() : QString();
}

void remember_export_folder(const QString& folder) {
  try {
    write_device_field(kExportFolderField, folder);
  } catch (const DeviceLanguageError&) {
    // Only a proposal is lost.
  }
}

}  // namespace tarnu
