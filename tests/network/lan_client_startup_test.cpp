// Start-up of a client device (this process, its own folder) against a
// main-device host process with its own folder: the retry box shows each
// refusal of the link with its exact text, and a retry once the link is
// mended opens the database on the main device.

#include <QAbstractButton>
#include <QMessageBox>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "accounting_pos/app.h"
#include "accounting_pos/config.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/database/preparation.h"
#include "accounting_pos/network/client.h"
#include "accounting_pos/network/settings.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/lan_client_services.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/ui/shell/startup_dialogs.h"
#include "network_test_support.h"
#include "ui/shell/shell_test_support.h"

namespace tarnu::testing {
namespace {

using network::ServerLink;

const QString kBoxTitle = QStringLiteral("تعذر الاتصال بالجهاز الرئيسي");
const QString kPinFailure =
    QStringLiteral("فشل الاتصال الآمن بالجهاز الرئيسي: بصمة الجهاز الرئيسي لا تطابق البصمة المحفوظة عند الاقتران");
const QString kAuthRefusal = QStringLiteral("هذا الجهاز غير مقترن بالجهاز الرئيسي أو أُلغي اقترانه");

// Waits for a whole line, since output may arrive in pieces. Returns an empty string after 30
// seconds of silence or when the process ends.
QString next_line(QProcess& process) {
  while (!process.canReadLine()) {
    if (!process.waitForReadyRead(30000)) return {};
  }
  return QString::fromUtf8(process.readLine()).trimmed();
}

void click(QMessageBox* box, const QString& caption) {
  for (QAbstractButton* button : box->buttons()) {
    if (button->text() == caption) return button->click();
  }
  // Without the reject a box lacking the expected button would stay open, and the start-up waiting
  // on it would never return.
  ADD_FAILURE() << "no button " << caption.toStdString();
  box->reject();
}

// Each test begins as a till already paired with a live host: SetUp pairs over the network, saves
// the link and keeps a copy in good_, from which later changes start.
class ClientStartupTest : public AppDirTest {
 protected:
  void SetUp() override {
    ensure_gui_app();
    install_lan_client();
    set_local_network_hooks({});
    ensure_pool_reset_hook();
    host_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    host_.start(QStringLiteral(TARNU_LAN_HOST), {main_folder_.path()});
    const QStringList words = next_line(host_).split(QLatin1Char(' '));
    // The host's first line holds the port, the certificate fingerprint and the value that pairing
    // needs. The count is checked before the words are used, as an empty line splits into one
    // word, not three.
    ASSERT_EQ(words.size(), 3) << "the host did not say where it listens";
    auto settings = std::make_shared<network::NetworkSettings>();
    settings->device_id = QStringLiteral("till-1");
    settings->device_name = QStringLiteral("Till 1");
    const auto paired =
        network::pair(QStringLiteral("127.0.0.1"), words[0].toInt(), words[1], words[2], *settings);
    settings->mode = QStringLiteral("client");
    settings->server = ServerLink{QStringLiteral("127.0.0.1"), words[0].toInt(), words[1], paired.first, "MAIN"};
    network::save(settings);
    good_ = settings->server;
  }

  void TearDown() override {
    // The channels are dropped while the host still runs; only then is its input closed to let it
    // end.
    network::reset_pool();
    host_.closeWriteChannel();
    if (!host_.waitForFinished(10000)) host_.kill();
    set_local_network_hooks({});
    set_remote_connection_factory({});
    set_network_client_probe({});
    set_server_info_provider({});
    network::reset_cache();
  }

  // Each change starts from the good link and the paired device id, so the breakages of successive
  // cases do not add up. An empty change therefore restores the link.
  void set_link(const std::function<void(ServerLink&)>& change) {
    // Works on a copy, so the settings object handed out by load is not altered before the save.
    auto settings = std::make_shared<network::NetworkSettings>(*network::load());
    settings->server = good_;
    settings->device_id = QStringLiteral("till-1");
    change(settings->server);
    network::save(settings);
  }

  // Runs the start-up's database step; the box it shows is answered with
  // the button `caption` after `before` ran. Returns what the box said.
  QString start_up_answering(const QString& caption, bool expected_result, std::function<void()> before = {}) {
    QString said;
    // Has to be set up before connect_database, which does not return while its box is open. The
    // references captured here stay valid because the box is answered within that call.
    on_modal<QMessageBox>([&](QMessageBox* box) {
      EXPECT_EQ(box->windowTitle(), kBoxTitle);
      said = box->text();
      if (before) before();
      click(box, caption);
    });
    EXPECT_EQ(connect_database(), expected_result);
    return said;
  }

  QTemporaryDir main_folder_;
  QProcess host_;
  ServerLink good_;
};

// Also true for classes derived from E. As a plain function it fits the table of cases, where each
// row names the exception type it expects.
template <class E>
bool is_a(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

TEST_F(ClientStartupTest, RetryBoxShowsEachRefusalOfTheLink) {
  // The good link must open without a box first; otherwise the refusals below could come from a
  // set-up that never worked.
  ASSERT_TRUE(connect_database([](const QString& message) {
    ADD_FAILURE() << message.toStdString();
    return DatabaseRetryChoice::Exit;
  }));
  // Idle channels now exist, which is why each case below begins with a pool reset: a channel
  // opened over the good link could hide the broken one.
  EXPECT_GT(network::_pool().idle_count(), 0);

  struct Case {
    const char* name;
    std::function<void()> break_link;
    bool (*expected_type)(const std::exception&);
    QString message;
  };
  const int nothing = network::testing::free_tcp_port();
  // The order matters at the end: revoking till-1 changes the host itself and restoring the link
  // does not undo it, so that case must stay last.
  const std::vector<Case> cases{
      {"nothing listening", [&] { set_link([&](ServerLink& l) { l.port = nothing; }); }, is_a<OperationalError>,
       QStringLiteral("الجهاز الرئيسي (127.0.0.1) غير متاح. تأكد أنه يعمل وأنه متصل بنفس الشبكة.")},
      {"another certificate", [&] { set_link([](ServerLink& l) { l.fingerprint = QString(64, QLatin1Char('a')); }); },
       is_a<ServerUnavailableError>, kPinFailure},
      {"no stored fingerprint", [&] { set_link([](ServerLink& l) { l.fingerprint.clear(); }); },
       is_a<ServerUnavailableError>, kPinFailure},
      {"wrong token", [&] { set_link([](ServerLink& l) { l.token = QStringLiteral("not-the-token"); }); },
       is_a<network::AuthenticationError>, kAuthRefusal},
      {"unpaired device",
       [&] {
         // The device id is not part of the link and set_link would put the paired one back, so
         // this case writes the settings itself.
         auto settings = std::make_shared<network::NetworkSettings>(*network::load());
         settings->server = good_;
         settings->device_id = QStringLiteral("never-paired");
         network::save(settings);
       },
       is_a<network::AuthenticationError>, kAuthRefusal},
      {"revoked device",
       [&] {
         set_link([](ServerLink&) {});
         host_.write("revoke till-1\n");
         // Waiting for the answer makes sure that the revocation has taken effect before the till
         // tries to connect.
         EXPECT_EQ(next_line(host_), QStringLiteral("revoked"));
       },
       is_a<network::AuthenticationError>, kAuthRefusal},
  };
  for (const Case& c : cases) {
    network::reset_pool();  // a program starting afresh
    c.break_link();
    EXPECT_EQ(start_up_answering(QStringLiteral("خروج"), false), c.message) << c.name;
    try {
      // Asked directly because the box shows text only, while the type of the error is what
      // calling code can act on.
      network::server_info();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::exception& e) {
      EXPECT_TRUE(c.expected_type(e)) << c.name << ": " << e.what();
    }
  }
}

// The user mends the link and retries: the retry drops the idle channels,
// so the next attempt opens channels with the mended link and succeeds.
TEST_F(ClientStartupTest, RetryAfterTheLinkIsMendedOpensTheMainDevicesDatabase) {
  set_link([](ServerLink& l) { l.fingerprint = QString(64, QLatin1Char('b')); });
  // The link is mended while the box is open, before the retry button is clicked, so the same
  // connect_database call goes on to succeed.
  const QString said = start_up_answering(QStringLiteral("إعادة المحاولة"), true, [&] { set_link([](ServerLink&) {}); });
  EXPECT_EQ(said, kPinFailure);
  EXPECT_TRUE(get_connection()->is_remote());
  // The connection is remote, so a count above zero shows that the rows come from the main device.
  EXPECT_GT(db_session([](Connection& c) { return c.execute("SELECT COUNT(*) FROM accounts").scalar().toInt(); }), 0);

  // A link changed while channels are idle: the retry's reset drops them.
  ASSERT_GT(network::_pool().idle_count(), 0);
  set_link([](ServerLink& l) { l.token = QStringLiteral("stale"); });
  // Calling an empty std::function throws, so the hook is checked first.
  ASSERT_TRUE(local_network_hooks().reset_pool);
  local_network_hooks().reset_pool();
  EXPECT_EQ(network::_pool().idle_count(), 0);
  // The stale token is noticed only because no channel from before the change is left; a new one
  // has to present it and is refused.
  EXPECT_EQ(start_up_answering(QStringLiteral("خروج"), false), kAuthRefusal);
}

// A device set to English whose main device does not answer: the box of
// the start-up, where the shop's language cannot be read, speaks English
// whole (title, text and buttons) and reads left to right.
TEST_F(ClientStartupTest, TheRetryBoxSpeaksTheDevicesOwnLanguage) {
  choose_device_language(QStringLiteral("en"));
  const int nothing = network::testing::free_tcp_port();
  set_link([&](ServerLink& l) { l.port = nothing; });
  const Translator english(QStringLiteral("en"));
  QStringList said;
  // Starts as the opposite of the expected value, so the last check fails if the box never
  // appears.
  Qt::LayoutDirection direction = Qt::RightToLeft;
  on_modal<QMessageBox>([&](QMessageBox* box) {
    said << box->windowTitle() << box->text();
    for (QAbstractButton* button : box->buttons()) said << button->text();
    direction = box->layoutDirection();
    click(box, english.text(QStringLiteral("network.exit")));
  });
  EXPECT_FALSE(connect_database());
  // Title, text and three buttons; a button added to the box changes this count.
  ASSERT_EQ(said.size(), 5);
  EXPECT_EQ(said[0], english.text(QStringLiteral("network.retry_title")));
  EXPECT_EQ(said[1], english.text(QStringLiteral("refusal.main_device_unreachable"),
                                  {{QStringLiteral("host"), QStringLiteral("127.0.0.1")}}));
  // Matches any character of the basic Arabic block, so a single untranslated caption is enough to
  // fail.
  static const QRegularExpression arabic(QStringLiteral("[\\x{0600}-\\x{06FF}]"));
  for (const QString& text : said) EXPECT_FALSE(text.contains(arabic)) << text.toStdString();
  EXPECT_EQ(direction, Qt::LeftToRight);
}

}  // namespace
}  // namespace tarnu::testing
