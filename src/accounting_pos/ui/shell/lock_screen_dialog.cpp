/*
 * Locks the running program behind an application-modal dialog until the user it was opened for
 * gives the password again. Showing the dialog lays opaque covers over the other visible windows,
 * and hiding or destroying it takes them away. _unlocked is the state that decides whether a close
 * event is honoured, and only a successful authentication sets it. The other way out is the exit
 * button, which ends the process after a confirmation.
 */
#include "accounting_pos/ui/shell/lock_screen_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <cstdio>
#include <cstdlib>

#include "accounting_pos/services/auth_service.h"
#include "accounting_pos/ui/shell/prompter.h"
#include "accounting_pos/ui/widgets/enter_stays.h"

namespace tarnu {

namespace {

// The handler lives in a function-local static, so it is constructed at first use and shared by
// the setter and end_process(). It starts empty, which means the process really ends.
std::function<void(int)>& exit_handler() {
  static std::function<void(int)> handler;
  return handler;
}

// With a handler set, this returns to the caller and the dialog stays open and locked; without one
// it does not return.
void end_process(int status) {
  if (exit_handler()) {
    exit_handler()(status);
    return;
  }
  // _Exit runs no destructors or atexit handlers and need not flush stdio buffers, so open C
  // output streams are flushed first.
  std::fflush(nullptr);
  std::_Exit(status);
}

// Must stay equal to the name in the style sheet selector in cover_windows(), or the cover loses
// its background colour.
const char kCoverName[] = "lockCover";

}  // namespace

void LockScreenDialog::set_exit_handler_for_tests(std::function<void(int)> handler) {
  exit_handler() = std::move(handler);
}

LockScreenDialog::LockScreenDialog(UserRecord user_record, const Translator& tr,
                                   std::shared_ptr<AuthService> service, QWidget* parent)
    : QDialog(parent), user(std::move(user_record)), translator(tr), auth_service(std::move(service)) {
  // A caller may pass no service; the dialog then makes its own, so _try_unlock() can use the
  // pointer unchecked.
  if (!auth_service) auth_service = std::make_shared<AuthService>();
  _unlocked = false;
  setWindowTitle(tr_text(QStringLiteral("lock.title")));
  setModal(true);
  setWindowModality(Qt::ApplicationModal);
  // CustomizeWindowHint drops the default title bar hints, leaving a title without asking for a
  // close button.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  setLayoutDirection(translator.direction());
  setMinimumWidth(360);
  _build_ui();
}

// The covers are children of other windows and would outlive this dialog. Once the base destructor
// runs, the hideEvent() override is out of reach, so they are removed here.
LockScreenDialog::~LockScreenDialog() { uncover_windows(); }

QString LockScreenDialog::tr_text(const QString& key, const QVariantMap& values) const {
  return translator.text(key, values);
}

void LockScreenDialog::_build_ui() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(24, 24, 24, 24);
  layout->setSpacing(12);

  auto* icon = new QLabel(QStringLiteral("🔒"), this);
  icon->setAlignment(Qt::AlignCenter);
  icon->setStyleSheet(QStringLiteral("font-size: 32px;"));
  layout->addWidget(icon);

  auto* message = new QLabel(
      tr_text(QStringLiteral("lock.message"), {{QStringLiteral("name"), user.value(QStringLiteral("full_name")).toString()}}),
      this);
  message->setObjectName(QStringLiteral("lockMessage"));
  message->setAlignment(Qt::AlignCenter);
  message->setWordWrap(true);
  layout->addWidget(message);

  password_input = new QLineEdit(this);
  password_input->setObjectName(QStringLiteral("lockPasswordInput"));
  password_input->setEchoMode(QLineEdit::Password);
  password_input->setPlaceholderText(tr_text(QStringLiteral("lock.password_placeholder")));
  layout->addWidget(password_input);

  auto* row = new QHBoxLayout();
  auto* exit_button = new QPushButton(tr_text(QStringLiteral("lock.exit_app")), this);
  exit_button->setObjectName(QStringLiteral("posDangerButton"));
  // Push buttons in a QDialog are auto-default unless told otherwise, and Enter could then press
  // this one. Enter is left to the unlock button through the helper below.
  exit_button->setAutoDefault(false);
  connect(exit_button, &QPushButton::clicked, this, &LockScreenDialog::_exit_application);
  auto* unlock_button = new QPushButton(tr_text(QStringLiteral("lock.unlock")), this);
  unlock_button->setObjectName(QStringLiteral("posFinishButton"));
  unlock_button->setAutoDefault(false);
  connect(unlock_button, &QPushButton::clicked, this, &LockScreenDialog::_try_unlock);
  // Enter in the password field unlocks once a password is typed.
  enter_presses_when_filled(unlock_button, {password_input});
  row->addWidget(exit_button);
  row->addWidget(unlock_button);
  layout->addLayout(row);

  password_input->setFocus();
}

// Authenticates with the username of the stored user record, so another user's password does not
// unlock. A locked account or an empty result warns, clears the field and keeps the dialog up.
void LockScreenDialog::_try_unlock() {
  std::optional<UserRecord> result;
  try {
    result = auth_service->authenticate(user.value(QStringLiteral("username")).toString(), password_input->text());
  } catch (const AccountLockedError& e) {
    prompter().warning(this, tr_text(QStringLiteral("lock.title")),
                         tr_text(QStringLiteral("login.locked_message"),
                                 {{QStringLiteral("seconds"), e.retry_after_seconds()}}));
    password_input->clear();
    return;
  }
  if (!result) {
    prompter().warning(this, tr_text(QStringLiteral("lock.title")), tr_text(QStringLiteral("lock.wrong_password")));
    password_input->clear();
    password_input->setFocus();
    return;
  }
  // Set before accept(), so that a close event arriving from here on is no longer ignored by
  // closeEvent().
  _unlocked = true;
  accept();
}

void LockScreenDialog::_exit_application() {
  if (prompter().question(this, tr_text(QStringLiteral("lock.exit_app")), tr_text(QStringLiteral("lock.exit_confirm"))))
    end_process(0);
}

void LockScreenDialog::closeEvent(QCloseEvent* event) {
  if (_unlocked) {
    event->accept();
  } else {
    event->ignore();
  }
}

// QDialog answers Escape with reject(), which would end the dialog without a password. The key is
// consumed here, and other keys keep their usual handling.
void LockScreenDialog::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}

void LockScreenDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  cover_windows();
}

void LockScreenDialog::hideEvent(QHideEvent* event) {
  uncover_windows();
  QDialog::hideEvent(event);
}

// Every other visible window gets an opaque child laid over its whole area,
// kept on top and sized with the window. A covered modal dialog keeps
// running underneath (hiding it would end its exec()).
void LockScreenDialog::cover_windows() {
  // Covers already in place are kept, so a further show event without a hide between does not
  // stack a second set.
  if (!covers_.isEmpty()) return;
  const auto windows = QApplication::topLevelWidgets();
  for (QWidget* window : windows) {
    if (window == this || !window->isVisible() || window->windowType() == Qt::ToolTip) continue;
    auto* cover = new QWidget(window);
    cover->setObjectName(QString::fromLatin1(kCoverName));
    cover->setAttribute(Qt::WA_StyledBackground, true);
    cover->setStyleSheet(QStringLiteral("QWidget#lockCover { background-color: #3f4300; }"));
    cover->setGeometry(window->rect());
    // A child added to a window that is already visible stays hidden until it is shown explicitly.
    cover->show();
    cover->raise();
    // Installed after the cover is created, so the cover's own ChildAdded event does not come back
    // through eventFilter().
    window->installEventFilter(this);
    covers_.append(cover);
  }
}

void LockScreenDialog::uncover_windows() {
  for (const QPointer<QWidget>& cover : std::as_const(covers_)) {
    // The window may have been destroyed meanwhile and its cover with it; the QPointer is then
    // null and nothing is left to undo.
    if (!cover) continue;
    if (QWidget* window = cover->parentWidget()) window->removeEventFilter(this);
    delete cover.data();
  }
  covers_.clear();
}

// Keeps each cover matched to its window: one that grows from 800x600 to 1024x768 gets its cover
// set to 0,0 1024x768. The watched object is compared with the cover's parent, so other windows'
// covers are untouched.
bool LockScreenDialog::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded) {
    for (const QPointer<QWidget>& cover : std::as_const(covers_)) {
      if (cover && cover->parentWidget() == watched) {
        cover->setGeometry(cover->parentWidget()->rect());
        // A child added later would stack above the cover; raise it again
        // once the child is in place.
        QMetaObject::invokeMethod(cover.data(), &QWidget::raise, Qt::QueuedConnection);
      }
    }
  }
  // The event is not swallowed for the cover's sake; the base class decides whether it goes on to
  // the window.
  return QDialog::eventFilter(watched, event);
}

}  // namespace tarnu
