// The ZATCA panel of the e-invoicing page: its twelve settings, the status
// line, and the four actions (onboarding on a worker thread, connection
// test, resend of pending documents, offline self-test report).

#include <QCoreApplication>
#include <cerrno>
#include <cstring>

#include "accounting_pos/ui/widgets/typed_figure.h"
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFormLayout>
#include <QHash>
#include <QHBoxLayout>
#include <QResizeEvent>
#include <QUrl>
#include <QVBoxLayout>
#include <stdexcept>

#include "accounting_pos/config.h"
#include "accounting_pos/core/errors.h"
#include "accounting_pos/core/local_time.h"
#include "accounting_pos/einvoicing/service.h"
#include "accounting_pos/einvoicing_zatca/config.h"
#include "accounting_pos/einvoicing_zatca/dev_mode.h"
#include "accounting_pos/einvoicing_zatca/invoice_builder.h"
#include "accounting_pos/einvoicing_zatca/storage.h"
#include "accounting_pos/i18n.h"
#include "accounting_pos/services/settings_service.h"
#include "accounting_pos/services/device_language.h"
#include "accounting_pos/ui/widgets/background_work.h"
#include "accounting_pos/ui/settings/einvoicing_tab.h"
#include "accounting_pos/ui/shell/prompter.h"

namespace tarnu {

namespace {

const QString kZatca = QStringLiteral("ZATCA");
// The two idle captions are needed twice: when the buttons are built, and when a finished run puts
// them back over the "in progress" text.
const QString kOnboardIdle = QStringLiteral("بدء الربط");
const QString kDevModeIdle = QStringLiteral("وضع المطور — فحص ذاتي شامل");
// load() and collect() share these two defaults, so an empty stored value shows the same choice
// that an empty selection would save.
const QString kDefaultEnvironment = QStringLiteral("simulation");
const QString kDefaultInvoiceType = QStringLiteral("0100");
constexpr int kResendLinesShown = 20;

// An absent key, a null value and a stored empty text all give the fallback. A text of blanks is
// not empty and comes back as it is.
QString text_or(const QVariantMap& map, const QString& key, const QString& fallback) {
  const QString text = map.value(key).toString();
  return text.isEmpty() ? fallback : text;
}

// The certificate's end of validity is read from it in UTC; the shop reads
// it in its own local time.
QString expiry_text(const Translator& translator, const QString& utc) {
  return utc.isEmpty() ? translator.text(QStringLiteral("settings.zatca_unknown")) : utc_text_to_local(utc);
}

// An environment by the name the interface gives it; a code it does not
// know as it came.
QString environment_name(const Translator& translator, const QString& code) {
  // Relies on the lookup handing back the key itself when it has no text for it. "simulation" is
  // looked up as "sales.einvoice_environment_simulation"; if that same string returns, the bare
  // code "simulation" is shown instead of the long key.
  const QString key = QStringLiteral("sales.einvoice_environment_") + code;
  const QString name = translator.text(key);
  return name == key ? code : name;
}

// The edit is made without a parent and gets one from the layout it is put into, so a caller must
// add it to a layout. A max_width of 0 means no limit.
QLineEdit* line_edit(const QString& placeholder, int max_width = 0) {
  auto* edit = new QLineEdit();
  edit->setPlaceholderText(placeholder);
  if (max_width > 0) edit->setMaximumWidth(max_width);
  return edit;
}

// A wrapped note whose height follows its width: the form would otherwise
// keep the height of a narrow wrapping, blank lines around one line of text.
class FormNote : public QLabel {
 public:
  using QLabel::QLabel;
  // Before the label has a width, the plain hint has to do. After that the height is the one the
  // text needs when wrapped at the present width, while the hinted width stays the base class's.
  QSize sizeHint() const override {
    const QSize base = QLabel::sizeHint();
    return width() > 0 ? QSize(base.width(), heightForWidth(width())) : base;
  }
  // The minimum height equals the hinted height, so the form cannot squeeze the note below its
  // wrapped text and cut off the last lines.
  QSize minimumSizeHint() const override { return {QLabel::minimumSizeHint().width(), sizeHint().height()}; }

 protected:
  // The hint depends on the width, so the layout must be told to ask again when the width changes.
  // A change of height alone is ignored: it is what the layout does in answer, and reacting to it
  // would ask for another round for nothing.
  void resizeEvent(QResizeEvent* event) override {
    QLabel::resizeEvent(event);
    if (event->oldSize().width() != width()) updateGeometry();
  }
};

// One resend result as a line of the box: its message in the interface
// language, a bare status as a word (one from a main device of an earlier
// version, "إعادة إرسال INV-1: REPORTED", too); a resend that failed as such.
QString resend_line(const Translator& translator, const SendResult& result) {
  // The keys serve two purposes: they name the term to show, and they decide whether a piece of
  // text is a bare status at all.
  static const QHash<QString, QString> words{{QStringLiteral("REPORTED"), QStringLiteral("term.einvoice_reported")},
                                             {QStringLiteral("CLEARED"), QStringLiteral("term.einvoice_cleared")},
                                             {QStringLiteral("WARNING"), QStringLiteral("term.einvoice_warning")},
                                             {QStringLiteral("PENDING"), QStringLiteral("term.einvoice_pending")},
                                             {QStringLiteral("FAILED"), QStringLiteral("term.einvoice_refused")}};
  // The Arabic word, which the message lookup then gives in the interface language.
  const auto word = [](const QString& status) { return Translator(QStringLiteral("ar")).text(words.value(status)); };
  // Without a message the status alone decides. FAILED with success false means the resend itself
  // failed; FAILED with success true falls through to the table and reads as refused. A status the
  // table does not hold is shown as it came.
  if (result.message.isEmpty()) {
    if (result.status == QLatin1String("FAILED") && !result.success)
      return translator.text(QStringLiteral("settings.einvoice_resend_failed"));
    if (!words.contains(result.status)) return result.status;
    QString shown = translator.text(words.value(result.status));
    if (!shown.isEmpty()) shown[0] = shown[0].toUpper();  // a line of its own
    return shown;
  }
  QString message = result.message;
  // The last ": " is taken, so colons earlier in the message do no harm. For "إعادة إرسال INV-1:
  // REPORTED" the tail after it is "REPORTED", a known status, and is swapped for its Arabic word
  // before the whole message is translated. Any other tail leaves the message untouched, as does a
  // message with no ": " (index -1) or one that starts with it.
  const qsizetype colon = message.lastIndexOf(QStringLiteral(": "));
  if (colon > 0 && words.contains(message.mid(colon + 2))) message = message.left(colon + 2) + word(message.mid(colon + 2));
  return translator.einvoice_reason(message);
}

}  // namespace

// ---------------------------------------------------------------- worker

_OnboardWorker::_OnboardWorker(QVariantMap profile_in, QString otp_in, qint64 acting_user, QObject* parent)
    : QThread(parent), profile(std::move(profile_in)), otp(std::move(otp_in)), acting_user_id(acting_user) {
  // Quitting the program waits for an onboarding under way.
  if (QCoreApplication* app = QCoreApplication::instance()) {
    // The direct connection makes the wait happen inside the aboutToQuit signal, before the
    // program goes on to shut down. For a thread that has already finished, wait() returns at
    // once, and the connection goes away with the worker, which is its context object.
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { wait(); }, Qt::DirectConnection);
  }
}

// Runs on the worker thread and touches no widget; the outcome leaves only through the signal. An
// exception escaping run() would end the program, so every failure is turned into an ordinary
// result.
void _OnboardWorker::run() {
  OnboardResult result;
  try {
    result = get_einvoicing_service().onboard(acting_user_id, profile, otp);
  } catch (...) {
    // Starts again from an empty result, so a failure carries only the three fields set here and
    // no request number or expiry.
    result = OnboardResult{};
    result.success = false;
    result.status = QStringLiteral("Failed");
    result.message = exception_text(std::current_exception());
  }
  emit finished_with_result(result);
}

// ---------------------------------------------------------------- panel

ZatcaIntegrationTab::ZatcaIntegrationTab(std::shared_ptr<SettingsService> service, qint64 acting_user,
                                         QWidget* parent)
    : QWidget(parent),
      settings_service(std::move(service)),
      acting_user_id(acting_user),
      translator(device_language(settings_service.get())) {
  // The translator reads the language through the settings_service member, because the
  // constructor's parameter has been moved from by then; that member must therefore be initialised
  // before translator. Building the widgets comes last, as the captions need the translator. The
  // stored values arrive later, with load().
  _build_ui();
}

void ZatcaIntegrationTab::_build_ui() {
  // Its captions are fixed Arabic; its sentences and hints read in the interface language.
  setLayoutDirection(translator.direction());
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);

  auto* group = new QGroupBox(QStringLiteral("الربط المباشر مع منصة فاتورة — ZATCA (المرحلة الثانية)"));
  auto* form = new QFormLayout(group);
  form->setLabelAlignment(Qt::AlignRight);

  enabled_checkbox = new QCheckBox(QStringLiteral("تفعيل الربط المباشر (إرسال الفواتير للهيئة تلقائياً)"));
  form->addRow(QString(), enabled_checkbox);

  auto* note = new FormNote(translator.text(QStringLiteral("settings.zatca_note"), {{"host", ZATCA_PORTAL_HOST}}));
  note->setTextFormat(Qt::RichText);
  note->setWordWrap(true);
  note->setStyleSheet(QStringLiteral("color:#666; font-size:11px;"));
  form->addRow(QString(), note);

  environment_combo = new QComboBox();
  // The key travels as item data beside the label. load() finds the entry by that key and
  // collect() saves it, so a label can be reworded without touching stored settings.
  for (const ZatcaEnvironment& environment : ENVIRONMENTS) environment_combo->addItem(environment.label, environment.key);
  form->addRow(QStringLiteral("بيئة التشغيل"), environment_combo);

  // A number alone would read left to right and stand at the far side.
  const Qt::Alignment start =
      (translator.is_rtl() ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignVCenter;
  // This label and the next are filled by load() from the store record. Their text is also read
  // back, by _shown_tax_number() and by the developer mode, so a change to how they display a
  // value changes what those two receive.
  vat_label = new QLabel(QStringLiteral("—"));
  vat_label->setAlignment(start);
  form->addRow(QStringLiteral("الرقم الضريبي (من إعدادات المتجر)"), vat_label);
  org_label = new QLabel(QStringLiteral("—"));
  org_label->setAlignment(start);
  form->addRow(QStringLiteral("اسم المنشأة (من إعدادات المتجر)"), org_label);

  unit_edit = line_edit(translator.text(QStringLiteral("settings.zatca_unit_hint")));
  form->addRow(QStringLiteral("اسم الفرع / الوحدة"), unit_edit);
  crn_edit = line_edit(translator.text(QStringLiteral("settings.zatca_crn_hint")));
  form->addRow(QStringLiteral("السجل التجاري CRN"), crn_edit);
  // The authority's rules only warn about a missing registration number.
  crn_warning = new FormNote(translator.text(QStringLiteral("settings.zatca_crn_warning")));
  crn_warning->setWordWrap(true);
  crn_warning->setStyleSheet(QStringLiteral("color:#9a6700; font-size:11px;"));
  form->addRow(QString(), crn_warning);
  // crn_warning has to exist before this connection, since the slot uses it the moment the text
  // changes, including when load() fills the field.
  connect(crn_edit, &QLineEdit::textChanged, this, [this] { _update_crn_warning(); });
  category_edit = line_edit(translator.text(QStringLiteral("settings.zatca_category_hint")));
  form->addRow(QStringLiteral("النشاط التجاري"), category_edit);

  invoice_type_combo = new QComboBox();
  // The first entry is the one load() falls back to when the stored type is not in the list, so
  // the order of these two lines matters.
  invoice_type_combo->addItem(QStringLiteral("مبسطة فقط (نقاط بيع B2C) — ربط أسرع"), CSR_INVOICE_TYPE_SIMPLIFIED_ONLY);
  invoice_type_combo->addItem(QStringLiteral("مبسطة + قياسية (B2C + B2B)"), CSR_INVOICE_TYPE_BOTH);
  form->addRow(QStringLiteral("أنواع الفواتير المدعومة"), invoice_type_combo);

  // The two edits have no parent until the row is added to the form below; the form then takes
  // over both the row and its widgets.
  auto* address_row = new QHBoxLayout();
  street_edit = line_edit(translator.text(QStringLiteral("settings.zatca_street_hint")));
  building_edit = line_edit(translator.text(QStringLiteral("settings.zatca_building_hint")), 140);
  address_row->addWidget(street_edit);
  address_row->addWidget(building_edit);
  form->addRow(QStringLiteral("العنوان الوطني"), address_row);

  auto* area_row = new QHBoxLayout();
  district_edit = line_edit(translator.text(QStringLiteral("settings.zatca_district_hint")));
  city_edit = line_edit(translator.text(QStringLiteral("settings.zatca_city_hint")));
  // Wider than the building field: its hint would be cut at the program's font size.
  postal_edit = line_edit(translator.text(QStringLiteral("settings.zatca_postal_hint")), 170);
  area_row->addWidget(district_edit);
  area_row->addWidget(city_edit);
  area_row->addWidget(postal_edit);
  form->addRow(QString(), area_row);
  layout->addWidget(group);

  auto* actions = new QHBoxLayout();
  // Makes a button and appends it to the row, so the buttons stand in the order of the calls. The
  // stretch added after the last one keeps them together at the start of the row.
  auto button = [actions](const QString& caption, const char* object_name) {
    auto* made = new QPushButton(caption);
    made->setObjectName(QString::fromLatin1(object_name));
    actions->addWidget(made);
    return made;
  };
  onboard_button = button(kOnboardIdle, "posFinishButton");
  test_button = button(QStringLiteral("اختبار الاتصال"), "posSecondaryButton");
  resend_button = button(QStringLiteral("إعادة إرسال المعلقة"), "posSecondaryButton");
  dev_mode_button = button(kDevModeIdle, "posSecondaryButton");
  dev_mode_button->setToolTip(translator.text(QStringLiteral("settings.zatca_dev_mode_hint")));
  actions->addStretch();
  layout->addLayout(actions);
  // The four click handlers all go through _guarded(), which is why the actions themselves may
  // throw, for example when saving the settings fails.
  connect(onboard_button, &QPushButton::clicked, this, [this] { _guarded(kZatca, [this] { _start_onboarding(); }); });
  connect(test_button, &QPushButton::clicked, this,
          [this] { _guarded(translator.text(QStringLiteral("settings.zatca_test_title")), [this] { _test_connection(); }); });
  connect(resend_button, &QPushButton::clicked, this, [this] {
    _guarded(translator.text(QStringLiteral("settings.einvoice_resend_title")), [this] { _resend_pending(); });
  });
  connect(dev_mode_button, &QPushButton::clicked, this, [this] {
    _guarded(translator.text(QStringLiteral("settings.zatca_dev_mode_title")), [this] { _run_developer_mode(); });
  });

  status_label = new QLabel();
  status_label->setWordWrap(true);
  status_label->setStyleSheet(QStringLiteral("font-weight:bold;"));
  layout->addWidget(status_label);
  layout->addStretch();
}

// Covers only what the action does before it returns. Errors on the onboarding thread never come
// this way; they arrive as a failed result in _onboarding_finished().
void ZatcaIntegrationTab::_guarded(const QString& title, const std::function<void()>& action) {
  // An error must not leave a Qt slot; the user reads it instead.
  try {
    action();
  } catch (...) {
    prompter().critical(this, title, exception_text(std::current_exception()));
  }
}

void ZatcaIntegrationTab::load(const QVariantMap& system_settings, const QVariantMap& store_settings) {
  // A missing key counts as switched off, so the direct link is never shown as on without a stored
  // value saying so.
  enabled_checkbox->setChecked(system_settings.value(QStringLiteral("einvoicing_enabled"), false).toBool());

  const QString environment = text_or(system_settings, QStringLiteral("zatca_environment"), kDefaultEnvironment);
  const int environment_index = environment_combo->findData(environment);
  // An empty stored value has already become the default above; this fallback is for a key the
  // list does not hold. It picks the second entry of ENVIRONMENTS, so reordering that list changes
  // which environment is shown here, and the next save stores it.
  environment_combo->setCurrentIndex(environment_index >= 0 ? environment_index : 1);

  const QString not_set = translator.text(QStringLiteral("settings.zatca_not_set"));
  // The "not set" text stands in for an empty tax number and must stay the same text that
  // _shown_tax_number() compares with.
  vat_label->setText(text_or(store_settings, QStringLiteral("tax_number"), not_set));
  org_label->setText(text_or(store_settings, QStringLiteral("store_name"), not_set));

  auto text = [&system_settings](const char* key) {
    return system_settings.value(QString::fromLatin1(key)).toString();
  };
  unit_edit->setText(text("zatca_organization_unit"));
  crn_edit->setText(text("zatca_crn"));
  category_edit->setText(text("zatca_business_category"));

  const QString invoice_type = text_or(system_settings, QStringLiteral("zatca_csr_invoice_type"), kDefaultInvoiceType);
  const int type_index = invoice_type_combo->findData(invoice_type);
  invoice_type_combo->setCurrentIndex(type_index >= 0 ? type_index : 0);

  street_edit->setText(text("zatca_street"));
  building_edit->setText(text("zatca_building"));
  district_edit->setText(text("zatca_district"));
  city_edit->setText(text("zatca_city"));
  postal_edit->setText(text("zatca_postal"));
  // Needed although the field has a textChanged connection: putting an empty text into an already
  // empty field emits nothing, and the warning would keep its earlier state.
  _update_crn_warning();
  _refresh_status();
}

// Judges the five address fields as they stand on the form, not as last saved. An empty answer
// means there is no objection; _start_onboarding() shows any other answer and stops.
QString ZatcaIntegrationTab::address_problem() const {
  return national_address_problem({{QStringLiteral("street"), street_edit->text()},
                                   {QStringLiteral("building"), building_edit->text()},
                                   {QStringLiteral("district"), district_edit->text()},
                                   {QStringLiteral("city"), city_edit->text()},
                                   {QStringLiteral("postal"), postal_edit->text()}});
}

// Blanks count as missing, in step with collect(), which trims the number and would save "   " as
// an empty text.
void ZatcaIntegrationTab::_update_crn_warning() { crn_warning->setVisible(crn_edit->text().trimmed().isEmpty()); }

// Gives the form's current state as key and value pairs, for saving and for the developer mode's
// seller data. The keys must match those load() reads, or a saved value would not come back. The
// provider is the exception: it is not read from the form, and saving from this panel always sets
// it to "zatca".
QList<QPair<QString, QVariant>> ZatcaIntegrationTab::collect() {
  const QString environment = environment_combo->currentData().toString();
  const QString invoice_type = invoice_type_combo->currentData().toString();
  // Trimming happens here and not in the fields, so the user's text stays as typed. Building and
  // postal numbers are kept as text, which preserves leading zeros.
  auto trimmed = [](const QLineEdit* edit) { return QVariant(edit->text().trimmed()); };
  return {
      {QStringLiteral("einvoicing_enabled"), enabled_checkbox->isChecked()},
      {QStringLiteral("einvoicing_provider"), QStringLiteral("zatca")},
      {QStringLiteral("zatca_environment"), environment.isEmpty() ? kDefaultEnvironment : environment},
      {QStringLiteral("zatca_organization_unit"), trimmed(unit_edit)},
      {QStringLiteral("zatca_crn"), trimmed(crn_edit)},
      {QStringLiteral("zatca_business_category"), trimmed(category_edit)},
      {QStringLiteral("zatca_csr_invoice_type"), invoice_type.isEmpty() ? kDefaultInvoiceType : invoice_type},
      {QStringLiteral("zatca_street"), trimmed(street_edit)},
      {QStringLiteral("zatca_building"), trimmed(building_edit)},
      {QStringLiteral("zatca_district"), trimmed(district_edit)},
      {QStringLiteral("zatca_city"), trimmed(city_edit)},
      {QStringLiteral("zatca_postal"), trimmed(postal_edit)},
  };
}

void ZatcaIntegrationTab::_refresh_status() {
  // A status map without a "status" entry counts as not connected. A connection with warnings is
  // shown just like a full one, in green with its environment and expiry; every other state takes
  // the red line with the reason.
  const QVariantMap status = get_einvoicing_service().status();
  const QString state = status.value(QStringLiteral("status"), QStringLiteral("NotConnected")).toString();
  if (state == QLatin1String("Connected") || state == QLatin1String("ConnectedWithWarnings")) {
    status_label->setStyleSheet(QStringLiteral("font-weight:bold; color:#1a7a3c;"));
    status_label->setText(translator.text(
        QStringLiteral("settings.zatca_status_connected"),
        {{"environment", environment_name(translator, status.value(QStringLiteral("environment")).toString())},
         {"expiry", expiry_text(translator, text_or(status, QStringLiteral("certificate_expiry"), QString()))}}));
  } else {
    status_label->setStyleSheet(QStringLiteral("font-weight:bold; color:#8a1f1f;"));
    // The provider words why in Arabic; the line reads in the interface language.
    const QString message = status.value(QStringLiteral("message")).toString();
    // An empty reason is passed on as it is; only a real message goes through the translation.
    status_label->setText(translator.text(QStringLiteral("settings.zatca_status_not_connected"),
                                          {{"reason", message.isEmpty() ? message : translator.refusal(message)}}));
  }
}

// The service calls that follow take none of the form's values as arguments, so what was just
// typed has to be stored before they run. If saving throws, the action stops there and _guarded()
// shows why. The save stands even when the action ends early, for instance when the user cancels
// the prompt.
void ZatcaIntegrationTab::_persist_before_action() {
  settings_service->save_system_settings(acting_user_id, collect());
}

// Undoes the placeholder load() puts in the label, so callers can test for an empty text instead
// of taking the words "not set" for a tax number.
QString ZatcaIntegrationTab::_shown_tax_number() const {
  const QString shown = vat_label->text().trimmed();
  return shown == translator.text(QStringLiteral("settings.zatca_not_set")) ? QString() : shown;
}

// ---------------------------------------------------------------- actions

void ZatcaIntegrationTab::_start_onboarding() {
  // The steps run from save to checks to prompt. The tax number and the address are checked before
  // the user is asked for the code, so nobody fetches and types one for an onboarding that would
  // then be turned down.
  _persist_before_action();
  if (_shown_tax_number().isEmpty()) {
    prompter().warning(this, kZatca,
                       translator.refusal(QStringLiteral("اضبط الرقم الضريبي في تبويب (المتجر) أولاً ثم احفظ")));
    return;
  }
  if (const QString problem = address_problem(); !problem.isEmpty()) {
    prompter().warning(this, kZatca, translator.refusal(problem));
    return;
  }
  // The environment as the choice above names it; in English by its English name alone.
  const QString environment =
      translator.is_rtl() ? environment_combo->currentText()
                          : environment_name(translator, environment_combo->currentData().toString());
  const std::optional<QString> typed = prompter().text_input(
      this, translator.text(QStringLiteral("settings.zatca_otp_title")),
      translator.text(QStringLiteral("settings.zatca_otp_prompt"), {{"environment", environment}}));
  // A cancelled prompt gives no value, and a blank answer is treated the same: nothing starts and
  // no message appears.
  if (!typed || typed->trimmed().isEmpty()) return;

  // Disabled before the thread starts, so a second click cannot launch another worker from this
  // panel. _onboarding_finished() enables the button again on every outcome.
  onboard_button->setEnabled(false);
  onboard_button->setText(QStringLiteral("جارٍ الربط..."));
  // The worker gets no parent. As a child it would be destroyed with the panel, and destroying a
  // running QThread brings the program down.
  auto* worker = new _OnboardWorker(QVariantMap(), typed->trimmed(), acting_user_id);
  _worker = worker;
  // Queued to this panel: a panel closed meanwhile receives nothing, while
  // the onboarding itself runs to its end and stores its outcome.
  const QPointer<ZatcaIntegrationTab> self(this);
  connect(worker, &_OnboardWorker::finished_with_result, this,
          [self](const OnboardResult& result) {
            if (self) self->_onboarding_finished(result);
          },
          Qt::QueuedConnection);
  // With no parent to own it, the worker frees itself once its thread has ended. Both connections
  // are made before start(), so even a run that ends at once is not missed.
  connect(worker, &QThread::finished, worker, &QObject::deleteLater);
  worker->start();
}

// Back on the panel's own thread, where widgets may be changed. The button comes first, so it is
// usable again whatever the messages below do.
void ZatcaIntegrationTab::_onboarding_finished(const OnboardResult& result) {
  onboard_button->setEnabled(true);
  onboard_button->setText(kOnboardIdle);
  // Guarded by itself: if reading the status fails, the user sees that error and still gets the
  // outcome of the onboarding afterwards.
  _guarded(kZatca, [this] { _refresh_status(); });
  // Tested before the success flag, so an onboarding that is already running is told as plain
  // information and not as a failure.
  if (result.status == ONBOARDING_UNDER_WAY_STATUS) {
    prompter().information(this, kZatca, translator.refusal(result.message));
  } else if (result.success) {
    prompter().information(this, kZatca,
                           translator.text(QStringLiteral("refusal.zatca_onboarded"),
                                           {{"message", translator.refusal(result.message)},
                                            {"request", result.request_id},
                                            {"expiry", expiry_text(translator, result.certificate_expiry)}}));
  } else {
    prompter().critical(this, translator.text(QStringLiteral("settings.zatca_onboarding_failed")),
                        translator.refusal(result.message));
  }
}

void ZatcaIntegrationTab::_test_connection() {
  _persist_before_action();
  const auto [ok, text] = get_einvoicing_service().test_connection();
  // Renewed before the message opens, so the status line and the test's answer can be read
  // together.
  _refresh_status();
  const QString title = translator.text(QStringLiteral("settings.zatca_test_title"));
  if (ok) prompter().information(this, title, translator.refusal(text));
  else prompter().warning(this, title, translator.refusal(text));
}

// Saves the form, resends, then gathers up to three things for one message: the resent documents,
// those refused for good, and those waiting in other environments. The last two are extras, and a
// failure to read them does not hide the resend results.
void ZatcaIntegrationTab::_resend_pending() {
  _persist_before_action();
  // What the resend says is in the interface language (the Arabic texts as
  // they always were), each document's state in words.
  EInvoicingService& service = get_einvoicing_service();
  // With the live link off the service sends nothing, though documents may
  // be waiting: say why rather than "nothing pending".
  if (!service.is_enabled()) {
    prompter().information(this, kZatca, translator.text(QStringLiteral("settings.einvoice_resend_link_off")));
    return;
  }
  // Each document waits on the authority: the window waits without freezing.
  QList<SendResult> results;
  // The work writes into a local list through a reference, and the list is read right after the
  // call. This holds only because the call returns once the work is done.
  run_while_waiting(window(), translator.text(QStringLiteral("settings.einvoice_resend_waiting")),
                    [&] { results = service.resend_pending(); }, resend_button);
  // A refused document is final and no resend takes it: said, with the
  // authority's reasons, rather than left to look like nothing to do.
  QString refused;
  // If the summary cannot be read, refused stays empty and its paragraph is left out, just as when
  // the count is 0.
  try {
    const QVariantMap summary = refused_documents_summary();
    if (const qint64 count = stored_whole(summary.value(QStringLiteral("count"))); count > 0)
      refused = translator.text(QStringLiteral("settings.einvoice_refused_final"),
                                {{QStringLiteral("count"), count},
                                 {QStringLiteral("number"), summary.value(QStringLiteral("document_no")).toString()},
                                 {QStringLiteral("reason"), summary.value(QStringLiteral("reason")).toString()}});
  } catch (const std::exception&) {
  }
  const QString left = _left_in_other_environments();
  // An empty list does not mean there is nothing to tell: refused documents and those of other
  // environments still follow, each after a blank line.
  if (results.isEmpty()) {
    QString text = translator.text(QStringLiteral("settings.einvoice_resend_nothing"));
    if (!refused.isEmpty()) text += QStringLiteral("\n\n") + refused;
    if (!left.isEmpty()) text += QStringLiteral("\n\n") + left;
    prompter().information(this, kZatca, translator.refusal(text));
    return;
  }
  QStringList lines;
  // Caps the height of the box. With 25 results the first 20 are listed; with 3, mid() simply
  // gives all three. The empty strings added below make blank lines before the two extra
  // paragraphs.
  for (const SendResult& result : results.mid(0, kResendLinesShown)) lines << resend_line(translator, result);
  if (!refused.isEmpty()) lines << QString() << refused;
  if (!left.isEmpty()) lines << QString() << left;
  prompter().information(this, translator.text(QStringLiteral("settings.einvoice_resend_title")),
                         lines.join(QLatin1Char('\n')));
}

QString ZatcaIntegrationTab::_left_in_other_environments() {
  // No resend of this environment takes them: said, with where they wait,
  // rather than left to look sent or lost.
  try {
    // One line for each environment that holds waiting documents. With none the joined text is
    // empty, which the caller takes as nothing to add; a failed lookup gives the same empty text.
    QStringList lines;
    for (const auto& [environment, count] : documents_waiting_elsewhere())
      lines << translator.text(QStringLiteral("sales.einvoice_left_in_environment"),
                               {{QStringLiteral("count"), count},
                                {QStringLiteral("environment"), environment_name(translator, environment)}});
    return lines.join(QLatin1Char('\n'));
  } catch (const std::exception&) {
    return {};
  }
}

void ZatcaIntegrationTab::_run_developer_mode() {
  // Saved before the button is disabled and outside the try block. If this throws, the error goes
  // to _guarded() and the button has not been changed yet.
  _persist_before_action();
  dev_mode_button->setEnabled(false);
  dev_mode_button->setText(QStringLiteral("جارٍ الفحص..."));
  // The errors are caught here and not left to _guarded(), because the button must be restored
  // below on every path.
  try {
    // Stays empty when the store has no tax number, and the self-test is then called without
    // seller data.
    QVariantMap seller;
    if (const QString tax_number = _shown_tax_number(); !tax_number.isEmpty()) {
      QVariantMap settings;
      // Turned into a map so the loop below can look values up by name: "street" is read from
      // "zatca_street" and handed over under the short name. The values come from the form,
      // already trimmed by collect().
      for (const auto& [key, value] : collect()) settings.insert(key, value);
      seller.insert(QStringLiteral("name"), org_label->text().trimmed());
      seller.insert(QStringLiteral("vat_number"), tax_number);
      for (const char* key : {"street", "building", "district", "city", "postal", "crn"}) {
        seller.insert(QString::fromLatin1(key), settings.value(QStringLiteral("zatca_") + QString::fromLatin1(key)));
      }
    }
    const SelfTestReport report = run_developer_mode(seller);

    const QString folder = QDir(DATA_DIR()).filePath(QStringLiteral("zatca_dev_reports"));
    if (!make_private_folder(folder)) {
      throw std::runtime_error(QStringLiteral("تعذر إنشاء مجلد التقارير: %1").arg(folder).toStdString());
    }
    // The year-first stamp with fixed widths makes the reports sort by name in the order they were
    // made, and runs in different seconds get files of their own.
    const QString path = QDir(folder).absoluteFilePath(
        QStringLiteral("zatca_selftest_") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_HHmmss")) +
        QStringLiteral(".html"));
    if (!put_private_file(path, render_report_html(report).toUtf8())) {
      // The reason is taken from errno, so no other call may come between the failed write and
      // this line, or it could overwrite the value.
      throw std::runtime_error(
          QStringLiteral("تعذر كتابة التقرير %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))).toStdString());
    }

    // A missing field would otherwise read as false or 0 and look like a real result: without
    // "overall" the box would announce failed checks. Throwing shows the gap instead. The report
    // file is already written by then and stays on disk.
    auto field = [&report](const char* key) {
      const QString name = QString::fromLatin1(key);
      if (!report.contains(name)) {
        throw std::runtime_error(QStringLiteral("تقرير الفحص بلا الحقل %1").arg(name).toStdString());
      }
      return report.value(name);
    };
    const QString headline = field("overall").toBool()
                                 ? QStringLiteral("✓ المنظومة مطابقة لمتطلبات ZATCA (فحص محلي شامل)")
                                 : QStringLiteral("✗ توجد بنود فاشلة — راجع التقرير");
    // With 40 passed out of 42 checks on 6 documents, the box reads "40/42" followed by 6 as the
    // number of documents. The last of these is the length of the list, not a stored count.
    const QString text = headline + QStringLiteral("\n\nالفحوصات: ") +
                         QString::number(stored_whole(field("passed_checks"))) +
                         QStringLiteral("/") +
                         QString::number(stored_whole(field("total_checks"))) +
                         QStringLiteral(" ناجح على ") +
                         QString::number(field("documents").toList().size()) +
                         QStringLiteral(" وثائق\nالتقرير: ") + QDir::toNativeSeparators(path) +
                         QStringLiteral("\n\nفتح التقرير الآن؟");
    if (prompter().question(
            this, translator.text(QStringLiteral("settings.zatca_dev_mode_title")), translator.refusal(text), true)) {
      // A report that will not open is told through the same error box as a failed test, although
      // the file itself has been written.
      if (!prompter().open_url(QUrl::fromLocalFile(path))) {
        throw std::runtime_error(QStringLiteral("تعذر فتح التقرير في المتصفح").toStdString());
      }
    }
  } catch (...) {
    prompter().critical(this, translator.text(QStringLiteral("settings.zatca_dev_mode_title")),
                        translator.refusal(QStringLiteral("فشل الفحص الذاتي: ") + exception_text(std::current_exception())));
  }
  // Reached after success, after a declined question and after a caught error alike, since the
  // catch block above does not throw the error on.
  dev_mode_button->setEnabled(true);
  dev_mode_button->setText(kDevModeIdle);
}

}  // namespace tarnu
