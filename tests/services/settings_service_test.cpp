#include "accounting_pos/services/settings_service.h"
#include "support/prepared_db.h"

namespace tarnu {
namespace {

// Records what reaches the data access.
class RecordingSettings : public SettingsRepository {
 public:
  void update_store_settings(const Record& settings) override { stores << settings; }
  void update_system_setting(const QString& key, const QVariant& value) override { writes << qMakePair(key, value); }
  QVariantMap get_system_settings() override { return {{"app_language", "en"}}; }

  QList<Record> stores;
  QList<QPair<QString, QVariant>> writes;
};

QString error_of(const std::function<void()>& call) {
  try {
    call();
  } catch (const UserError& e) {
    return e.message();
  }
  return QStringLiteral("<no error>");
}

class SettingsServiceTest : public testing::PreparedDbTest {};

TEST_F(SettingsServiceTest, StoreNameAndKeyAreRequired) {
  const qint64 admin = testing::acting_administrator();
  auto repo = std::make_shared<RecordingSettings>();
  SettingsService service(repo);
  const QString name_required = QStringLiteral("اسم المتجر مطلوب");
  for (const Record& bad : {Record{}, Record{{"store_name", ""}}, Record{{"store_name", "   "}},
                            Record{{"store_name", QVariant()}}, Record{{"store_name", 5}}}) {
    EXPECT_EQ(error_of([&] { service.save_store_settings(admin, bad); }), name_required);
  }
  service.save_store_settings(admin, {{"store_name", "  متجر  "}, {"phone", " 1 "}});
  ASSERT_EQ(repo->stores.size(), 1);
  EXPECT_EQ(repo->stores.first().value("store_name").toString(), QStringLiteral("  متجر  "));

  const QString key_required = QStringLiteral("مفتاح الإعداد مطلوب");
  EXPECT_EQ(error_of([&] { service.save_system_setting(QString(), 1); }), key_required);
  EXPECT_EQ(error_of([&] { service.save_system_setting("", 1); }), key_required);
  service.save_system_setting(" ", true);
  service.save_system_setting("backup_encryption_password", QString());
  ASSERT_EQ(repo->writes.size(), 2);
  EXPECT_EQ(repo->writes[0].first, QStringLiteral(" "));
  EXPECT_EQ(repo->writes[0].second.typeId(), QMetaType::Bool) << "a flag is handed on as a flag";
  EXPECT_EQ(repo->writes[1].second, QVariant(QString()));
  EXPECT_EQ(service.get_system_settings().value("app_language").toString(), QStringLiteral("en"));

  // The screen's list is refused whole when one key is empty.
  EXPECT_EQ(error_of([&] { service.save_system_settings(admin, {{"currency_decimals", 2}, {"", 1}}); }),
            key_required);
  EXPECT_EQ(repo->writes.size(), 2);
  service.save_system_settings(admin, {{"currency_decimals", 2}, {"app_language", "ar"}});
  EXPECT_EQ(repo->writes.size(), 4);
}

TEST_F(SettingsServiceTest, DefaultRepositoryRoundTrip) {
  SettingsService service;
  service.save_system_setting("backup_enabled", false);
  service.save_system_setting("fresh_flag", true);
  const QVariantMap typed = service.get_system_settings();
  EXPECT_EQ(typed.value("backup_enabled"), QVariant(false));
  EXPECT_EQ(typed.value("fresh_flag"), QVariant(true));
  EXPECT_EQ(typed.value("app_language").toString(), QStringLiteral("ar"));
  bool listed = false;
  for (const Record& row : service.list_system_settings()) {
    if (row.value("key") == "fresh_flag") listed = row.value("value") == "1" && row.value("value_type") == "bool";
  }
  EXPECT_TRUE(listed);
  service.save_store_settings(testing::acting_administrator(), {{"store_name", "النور"}, {"phone", "0500"}});
  EXPECT_EQ(service.get_store_settings().value("phone").toString(), QStringLiteral("0500"));
}

}  // namespace
}  // namespace tarnu
