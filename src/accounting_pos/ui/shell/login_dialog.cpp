/*
 * Builds the sign-in window and turns a typed name and password into a user record, which it hands
 * out through login_successful. Signing in runs in a fixed order: authentication, a password
 * change if the record demands one, the warehouse choice, then the signal; a return on the way
 * emits nothing and leaves the window open. The translator is set before the widgets exist because
 * their captions are read from it, and a language change rewrites those same widgets in place, so
 * the typed name and password stay. Each warehouse entry carries its id and stored name beside the
 * shown text, which keeps the user record independent of the language.
 */
#include "accounting_pos/ui/shell/login_dialog.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include "accounting_pos/core/numbers.h"
#include "accounting_pos/database/connection.h"
#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/services/inventory_service.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/user_service.h"
#include "accounting_pos/ui/shell/change_password_dialog.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/enter_stays.h"

namespace tarnu {

namespace {

// The stored name of a warehouse entry that shows it in the interface language.
constexpr int kStoredNameRole = Qt::UserRole + 1;

// The advice to sign in as the administrator and change the default
// password holds only while an active administrator still has to.
bool administrator_must_change_password() {
  // A failed query counts as "no": the answer only decides whether an advice line is shown, so a
  // database error here hides the line instead of stopping the window from being built.
  try {
    return db_session([](Connection& c) {
      // COALESCE reads a NULL is_deleted as not deleted and a NULL must_change_password as nothing
      // to change. is_active has no such default, so a row with NULL there is not counted.
      const std::optional<Row> row =
          c.execute(QStringLiteral("SELECT COUNT(*) AS c FROM users WHERE role_id = 1 AND is_active = 1 "
                                   "AND COALESCE(is_deleted, 0) = 0 AND COALESCE(must_change_password, 0) = 1"))
              .fetchone();
      return row && to_int((*row)[QStringLiteral("c")]) > 0;
    });
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// settings may be null and is then replaced by a service of the window's own. auth has no such
// fallback and _login calls through it unchecked, so the caller must pass a real service.
LoginWindow::LoginWindow(std::shared_ptr<AuthService> auth, std::shared_ptr<SettingsService> settings)
    : QDialog(nullptr),
      auth_service(std::move(auth)),
      user_service(std::make_shared<UserService>()),
      settings_service(settings ? std::move(settings) : std::make_shared<SettingsService>()) {
  // The language comes from settings_service, so this has to follow the member initialisers, and
  // it has to precede _build_ui, which reads its texts from the translator.
  translator.set_language(device_language(*settings_service));
  setWindowTitle(translator.text(QStringLiteral("login.title")));
  setLayoutDirection(translator.direction());
  setMinimumSize(820, 480);
  _build_ui();
}

void LoginWindow::_build_ui() {
  auto* root = new QHBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  auto* brand = new QFrame(this);
  brand->setObjectName(QStringLiteral("topBar"));
  auto* brand_layout = new QVBoxLayout(brand);
  brand_layout->setContentsMargins(36, 36, 36, 36);
  title_label = new QLabel(translator.text(QStringLiteral("app.name")), brand);
  title_label->setObjectName(QStringLiteral("storeTitle"));
  title_label->setStyleSheet(QStringLiteral("background: transparent;"));
  title_label->setAlignment(Qt::AlignCenter);
  subtitle_label = new QLabel(translator.text(QStringLiteral("login.subtitle")), brand);
  subtitle_label->setStyleSheet(QStringLiteral("color: #e5f4ec; font-size: 16px; background: transparent;"));
  subtitle_label->setAlignment(Qt::AlignCenter);
  brand_layout->addStretch();
  brand_layout->addWidget(title_label);
  brand_layout->addWidget(subtitle_label);
  brand_layout->addStretch();

  auto* form = new QFrame(this);
  auto* form_layout = new QVBoxLayout(form);
  form_layout->setContentsMargins(56, 56, 56, 56);
  form_layout->setSpacing(14);
  form_layout->addStretch();

  heading = new QLabel(translator.text(QStringLiteral("login.title")), form);
  heading->setObjectName(QStringLiteral("pageTitle"));
  form_layout->addWidget(heading);

  username_input = new QLineEdit(form);
  username_input->setObjectName(QStringLiteral("usernameInput"));
  username_input->setPlaceholderText(translator.text(QStringLiteral("login.username")));
  // The prefilled name already counts as filled for the Enter rule below, so this user only has to
  // type the password.
  username_input->setText(QStringLiteral("admin"));
  form_layout->addWidget(username_input);

  password_input = new QLineEdit(form);
  password_input->setObjectName(QStringLiteral("passwordInput"));
  password_input->setPlaceholderText(translator.text(QStringLiteral("login.password")));
  password_input->setEchoMode(QLineEdit::Password);
  form_layout->addWidget(password_input);

  login_button = new QPushButton(translator.text(QStringLiteral("login.button")), form);
  login_button->setObjectName(QStringLiteral("loginButton"));
  connect(login_button, &QPushButton::clicked, this, &LoginWindow::_login);
  // Enter in either field signs in, once both are filled.
  enter_presses_when_filled(login_button, {username_input, password_input});
  form_layout->addWidget(login_button);

  hint = new QLabel(translator.text(QStringLiteral("login.default_user")), form);
  hint->setStyleSheet(QStringLiteral("color: #65756d;"));
  hint->setWordWrap(true);
  // Asked once, while the window is built. A language change rewrites the text of the hint but
  // does not ask the database again.
  hint->setVisible(administrator_must_change_password());
  form_layout->addWidget(hint);
  form_layout->addStretch();

  auto* warehouse_row = new QHBoxLayout();
  wh_label = new QLabel(translator.text(QStringLiteral("login.warehouse")), form);
  warehouse_combo = new QComboBox(form);
  warehouse_combo->setObjectName(QStringLiteral("warehouseCombo"));
  warehouse_row->addWidget(wh_label);
  warehouse_row->addWidget(warehouse_combo);
  form_layout->addLayout(warehouse_row);

  auto* language_row = new QHBoxLayout();
  // Both languages at once, the interface's first, so that the colon ends it.
  lang_label = new QLabel(translator.text(QStringLiteral("login.language_caption")), form);
  language_combo = new QComboBox(form);
  language_combo->setObjectName(QStringLiteral("languageCombo"));
  language_row->addWidget(lang_label);
  language_row->addWidget(language_combo);
  form_layout->addLayout(language_row);

  // The second argument of addItem is kept under Qt::UserRole, which is why kStoredNameRole begins
  // one above it. Without warehouses the box stays empty, currentData is invalid, and _login
  // leaves the warehouse of the record as it is.
  for (const auto& warehouse : InventoryService().list_warehouses()) {
    const QString stored = warehouse.value(QStringLiteral("name")).toString();
    warehouse_combo->addItem(translator.seeded_name(stored), warehouse.value(QStringLiteral("id")));
    // The user record keeps the stored name; the entry reads in the language.
    warehouse_combo->setItemData(warehouse_combo->count() - 1, stored, kStoredNameRole);
  }

  language_combo->addItem(QStringLiteral("العربية"), QStringLiteral("ar"));
  language_combo->addItem(QStringLiteral("English"), QStringLiteral("en"));
  // findData gives -1 for a language that is not offered; the first entry then stays current.
  const int index = language_combo->findData(device_language(*settings_service));
  if (index >= 0) language_combo->setCurrentIndex(index);
  // Connected only after the entries and the starting index are in place. The first addItem
  // already makes an entry current, so an earlier connection would run _change_language during the
  // build and store a choice nobody made.
  connect(language_combo, &QComboBox::currentIndexChanged, this, [this](int) { _change_language(); });

  // The stretch factors share the width 5 to 4, so at 820 pixels the brand side gets about 455 and
  // the form about 365, as long as neither needs more.
  root->addWidget(brand, 5);
  root->addWidget(form, 4);
}

// authenticate refuses in two ways: AccountLockedError carries the seconds left to wait, and an
// empty result stands for a failed sign-in. Each has its own message.
void LoginWindow::_login() {
  std::optional<UserRecord> result;
  try {
    result = auth_service->authenticate(username_input->text(), password_input->text());
  } catch (const AccountLockedError& e) {
    prompter().warning(this, translator.text(QStringLiteral("login.locked_title")),
                         translator.text(QStringLiteral("login.locked_message"),
                                         {{QStringLiteral("seconds"), e.retry_after_seconds()}}));
    return;
  }
  if (!result) {
    prompter().warning(this, translator.text(QStringLiteral("login.failed_title")),
                         translator.text(QStringLiteral("login.failed_message")));
    return;
  }
  UserRecord user = *result;

  // exec blocks until the dialog closes. Leaving it without acceptance ends this attempt before
  // the signal; after acceptance the flag is cleared in the local record, so receivers do not see
  // the old demand.
  if (is_truthy(user.value(QStringLiteral("must_change_password")))) {
    ChangePasswordDialog dialog(user_service, to_int(user.value(QStringLiteral("id"))), this);
    if (dialog.exec() != QDialog::Accepted) return;
    user.insert(QStringLiteral("must_change_password"), false);
  }

  // A user without can_view_all_warehouses keeps the assigned warehouse: with default 2 and entry
  // 3 chosen, the warning appears, the record stays at 2 and signing in still goes on. With entry
  // 2 chosen, or with the right to all, the choice is written into the record.
  const QVariant chosen = warehouse_combo->currentData();
  if (chosen.isValid() && !chosen.isNull()) {
    const bool may_choose = is_truthy(user.value(QStringLiteral("can_view_all_warehouses")));
    if (!may_choose && to_int(user.value(QStringLiteral("default_warehouse_id"))) != to_int(chosen)) {
      prompter().warning(this, translator.text(QStringLiteral("login.warehouse_rights_title")),
                         translator.refusal(
                             QStringLiteral("ليس لديك صلاحية للعمل في هذا المستودع.\nسيتم تسجيل دخولك إلى مستودعك المخصص: (") +
                             user.value(QStringLiteral("default_warehouse_name")).toString() + QStringLiteral(")")));
    } else {
      user.insert(QStringLiteral("default_warehouse_id"), chosen);
      user.insert(QStringLiteral("default_warehouse_name"), warehouse_combo->currentData(kStoredNameRole).toString());
    }
  }

  emit login_successful(user);
}

void LoginWindow::_change_language() {
  const QString language = language_combo->currentData().toString();
  translator = Translator(language);
  // Qt's own boxes and dialogs follow the new language from here on.
  apply_interface_language(language);
  setWindowTitle(translator.text(QStringLiteral("login.title")));
  setLayoutDirection(translator.direction());
  heading->setText(translator.text(QStringLiteral("login.title")));
  username_input->setPlaceholderText(translator.text(QStringLiteral("login.username")));
  password_input->setPlaceholderText(translator.text(QStringLiteral("login.password")));
  login_button->setText(translator.text(QStringLiteral("login.button")));
  hint->setText(translator.text(QStringLiteral("login.default_user")));
  title_label->setText(translator.text(QStringLiteral("app.name")));
  subtitle_label->setText(translator.text(QStringLiteral("login.subtitle")));
  wh_label->setText(translator.text(QStringLiteral("login.warehouse")));
  lang_label->setText(translator.text(QStringLiteral("login.language_caption")));
  // The text is made from the stored name each time, not from the text now shown, so switching
  // back and forth never translates a translation.
  for (int i = 0; i < warehouse_combo->count(); ++i)
    warehouse_combo->setItemText(i, translator.seeded_name(warehouse_combo->itemData(i, kStoredNameRole).toString()));
  // Has to come after the last caption is replaced, since the wrapped hint may need a different
  // number of lines in the new language.
  fit_height();
  // This device's choice only: a till signing in changes no other device's
  // screens. One that cannot be kept still holds until the program closes.
  try {
    choose_device_language(language);
  } catch (const DeviceLanguageError& error) {
    prompter().warning(this, translator.text(QStringLiteral("settings.warning")), translator.refusal(error.message()));
  }
}

// The first measurement happens here, because fit_height does nothing while the window is still
// hidden.
void LoginWindow::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  fit_height();
}

// The advice line wraps, and a window is not made taller for a wrapped
// label on its own: without this the English advice loses its last line.
void LoginWindow::fit_height() {
  QLayout* root = layout();
  if (!root || !isVisible()) return;
  // Brings the layout up to date with changed texts before it is measured. With the wrapped hint
  // visible the height depends on the current width; otherwise the plain size hint is enough.
  root->activate();
  const int needed = root->hasHeightForWidth() ? root->totalHeightForWidth(width()) : root->totalSizeHint().height();
  // Only grows the window: at 820 by 480 with 510 needed it becomes 820 by 510, while a window
  // that is already taller keeps its size.
  if (needed > height()) resize(width(), needed);
}

}  // namespace tarnu
