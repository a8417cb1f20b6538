/*
 * Answers remote calls by name and turns Qt values into values a message can carry.
 * default_rpc_handlers builds the table; its handlers first pass the received arguments through
 * bind_arguments, then answer directly or forward to a callback in the process-wide RpcServices.
 * The callbacks are looked up when a call arrives, so services set after the table was built are
 * still used, and gaps are filled by with_defaults. _jsonable stands apart from this path and
 * converts a QVariant, nested ones included.
 */
#include "accounting_pos/network/server.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <QUrl>

#include <limits>
#include <mutex>
#include <stdexcept>

#include "accounting_pos/network/server_internal.h"

namespace tarnu::network {

using detail::value_text;

namespace {

// Positional and named arguments bound to a handler's parameters the way a
// call would bind them; a mismatch is the handler's runtime error.
struct Parameter {
  QString name;
  // Empty means the argument is required. That differs from a fallback holding a null
  // MessageValue, which makes it optional with null as its value.
  std::optional<MessageValue> fallback;
};
// Returns one value per parameter in declared order, so handlers can index the result without
// checking its size. For backup.create, args ["x"] with acting_user_id 7 gives ["x", 7], and no
// arguments at all give ["", null]. Args ["x"] together with a named notes is refused, as notes
// would have two values.
MessageList bind_arguments(const QString& handler, const QList<Parameter>& parameters, const MessageList& args,
                           const MessageMap& kwargs) {
  if (args.size() > parameters.size()) {
    throw std::invalid_argument(QStringLiteral("%1() takes %2 positional arguments but %3 were given")
                                    .arg(handler)
                                    .arg(parameters.size())
                                    .arg(args.size())
                                    .toStdString());
  }
  MessageList bound;
  for (int i = 0; i < parameters.size(); ++i) {
    const Parameter& parameter = parameters[i];
    const bool named = kwargs.contains(parameter.name);
    if (i < args.size()) {
      if (named) {
        throw std::invalid_argument(
            QStringLiteral("%1() got multiple values for argument '%2'").arg(handler, parameter.name).toStdString());
      }
      bound << args[i];
    } else if (named) {
      bound << kwargs.value(parameter.name);
    } else if (parameter.fallback) {
      bound << *parameter.fallback;
    } else {
      throw std::invalid_argument(QStringLiteral("%1() missing 1 required positional argument: '%2'")
                                      .arg(handler, parameter.name)
                                      .toStdString());
    }
  }
  // Unknown names are looked for last, so a call that also lacks a required argument gets the
  // message about the missing one.
  for (const QString& key : kwargs.keys()) {
    bool known = false;
    for (const Parameter& parameter : parameters) known = known || parameter.name == key;
    if (!known) {
      throw std::invalid_argument(
          QStringLiteral("%1() got an unexpected keyword argument '%2'").arg(handler, key).toStdString());
    }
  }
  return bound;
}

// The answer to einvoice.send when no service is set. It counts as a success with status SKIPPED,
// so a caller that tests success doesn't treat the document as failed.
MessageMap skipped_send_result() {
  return MessageMap{{"success", true},       {"status", "SKIPPED"},        {"uuid", ""},
                    {"invoice_hash", ""},    {"icv", 0},                   {"qr_code", ""},
                    {"warnings", MessageList()}, {"errors", MessageList()}, {"raw_response", MessageMap()},
                    {"message", QStringLiteral("التكامل غير مفعّل")}};
}

std::mutex services_lock;
// Created on first use, which C++ makes thread-safe. Reading or replacing it afterwards needs
// services_lock.
RpcServices& registered_services() {
  static RpcServices services;
  return services;
}

// Works on its own copy, so the registered set keeps its gaps. The e-invoice defaults give
// harmless answers, but saving a document and the backup calls throw: a quiet answer would let the
// caller believe that data had been stored.
RpcServices with_defaults(RpcServices services) {
  if (!services.einvoice_send) services.einvoice_send = [](const QVariantMap&) { return skipped_send_result(); };
  if (!services.einvoice_resend_pending) services.einvoice_resend_pending = [] { return MessageList(); };
  if (!services.einvoice_status) {
    services.einvoice_status = [] {
      return MessageMap{{"status", "NotConnected"}, {"message", QStringLiteral("لا توجد جهة ضريبية مفعّلة")}};
    };
  }
  if (!services.document_save) {
    services.document_save = [](const MessageMap&) -> MessageValue {
      throw std::runtime_error("document service is not available in this process");
    };
  }
  if (!services.backup_create || !services.backup_list) {
    // Returns the exception instead of throwing it, so both defaults can share the text and still
    // have the return type their callback needs.
    const auto unavailable = [] { return std::runtime_error("backup service is not available in this process"); };
    if (!services.backup_create) services.backup_create = [unavailable](const QString&, qint64) -> MessageValue { throw unavailable(); };
    if (!services.backup_list) services.backup_list = [unavailable]() -> MessageValue { throw unavailable(); };
  }
  return services;
}

}  // namespace

// ---- remote calls ----
void set_rpc_services(RpcServices services) {
  // Replaces the whole set: a callback left empty falls back to its default, not to the one
  // registered before.
  std::lock_guard guard(services_lock);
  registered_services() = std::move(services);
}

RpcServices rpc_services() {
  // Hands out a copy, so a callback runs after the lock is released. A slow one doesn't block
  // other calls, and it may itself call set_rpc_services.
  std::lock_guard guard(services_lock);
  return with_defaults(registered_services());
}

RpcTable default_rpc_handlers() {
  RpcTable table;
  table << qMakePair(QStringLiteral("server.info"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       // The result is dropped; binding to an empty parameter list serves to
                       // refuse a call that brings arguments.
                       bind_arguments(QStringLiteral("_rpc_server_info"), {}, args, kwargs);
                       return MessageValue(MessageMap{
                           {"app_version", app_version()}, {"schema_version", schema_version()}, {"protocol", PROTOCOL_VERSION}});
                     }));
  table << qMakePair(QStringLiteral("einvoice.send"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       const MessageList bound =
                           bind_arguments(QStringLiteral("_rpc_einvoice_send"), {{QStringLiteral("document"), {}}}, args, kwargs);
                       return MessageValue(rpc_services().einvoice_send(bound[0].to_variant().toMap()));
                     }));
  table << qMakePair(QStringLiteral("einvoice.resend_pending"),
                     RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_einvoice_resend_pending"), {}, args, kwargs);
                       return MessageValue(rpc_services().einvoice_resend_pending());
                     }));
  table << qMakePair(QStringLiteral("einvoice.status"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_einvoice_status"), {}, args, kwargs);
                       return MessageValue(rpc_services().einvoice_status());
                     }));
  table << qMakePair(QStringLiteral("backup.create"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       const MessageList bound = bind_arguments(QStringLiteral("_rpc_backup_create"),
                                                                {{QStringLiteral("notes"), MessageValue("")},
                                                                 {QStringLiteral("acting_user_id"), MessageValue()}},
                                                                args, kwargs);
                       const MessageValue notes = bound[0];
                       // Notes of another kind, such as a number, go through value_text, so the
                       // service receives text in either case.
                       return rpc_services().backup_create(notes.is_text() ? notes.to_text() : value_text(notes),
                                                           bound[1].to_int());
                     }));
  table << qMakePair(QStringLiteral("backup.list"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       bind_arguments(QStringLiteral("_rpc_backup_list"), {}, args, kwargs);
                       return rpc_services().backup_list();
                     }));
  table << qMakePair(QStringLiteral("document.save"), RpcHandler([](const MessageList& args, const MessageMap& kwargs) {
                       const MessageList bound = bind_arguments(QStringLiteral("_rpc_document_save"),
                                                                {{QStringLiteral("request"), {}}}, args, kwargs);
                       // Checked before the service is called, so a request that isn't an object
                       // is refused with a message naming it.
                       if (!bound[0].is_map()) throw std::invalid_argument("\"request\" must be an object");
                       return rpc_services().document_save(bound[0].to_map());
                     }));
  return table;
}

// Calls itself for the items of lists and maps, so one item that can't be converted makes the
// whole value throw.
MessageValue _jsonable(const QVariant& value) {
  // An invalid QVariant, Qt's form of no value, becomes null.
  if (!value.isValid()) return MessageValue();
  switch (value.typeId()) {
    case QMetaType::Nullptr:
      return MessageValue();
    case QMetaType::Bool:
      return MessageValue(value.toBool());
    // These kinds fit a signed 64-bit number, the largest 32-bit unsigned value 4294967295
    // included, so nothing is lost.
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
      return MessageValue(value.toLongLong());
    case QMetaType::ULongLong:
    case QMetaType::ULong:
      // Beyond 9223372036854775807 a signed 64-bit number would overflow, so 9223372036854775808
      // is sent as text with its digits intact.
      if (value.toULongLong() <= static_cast<qulonglong>(std::numeric_limits<qint64>::max()))
        return MessageValue(value.toLongLong());
      return MessageValue(value.toString());
    case QMetaType::Double:
    case QMetaType::Float:
      return MessageValue(value.toDouble());
    case QMetaType::QString:
      return MessageValue(value.toString());
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
      MessageList out;
      for (const QVariant& item : value.toList()) out << _jsonable(item);
      return MessageValue(out);
    }
    case QMetaType::QVariantMap:
    case QMetaType::QVariantHash: {
      MessageMap out;
      // A hash is turned into a map first, so its entries are visited in key order.
      const QVariantMap map = value.toMap();
      for (auto it = map.constBegin(); it != map.constEnd(); ++it) out.insert(it.key(), _jsonable(it.value()));
      return MessageValue(out);
    }
    case QMetaType::QDateTime:
    {
      const QDateTime moment = value.toDateTime();
      // Milliseconds appear when they aren't zero: half past noon gives 12:30:00, a quarter of a
      // second later 12:30:00.250. The time zone is neither converted nor written.
      return MessageValue(moment.toString(moment.time().msec() ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")
                                                               : QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    }
    case QMetaType::QDate:
      return MessageValue(value.toDate().toString(Qt::ISODate));
    case QMetaType::QTime:
      // Unlike the date-time case, milliseconds are always written, as in 08:15:00.000.
      return MessageValue(value.toTime().toString(Qt::ISODateWithMs));
    case QMetaType::QByteArray:
      // The bytes are read as UTF-8 text, and sequences that aren't valid UTF-8 become replacement
      // characters.
      return MessageValue(QString::fromUtf8(value.toByteArray()));
    case QMetaType::QUrl:
      return MessageValue(value.toUrl().toString(QUrl::PreferLocalFile));
    default:
      // Other types pass if Qt can turn them into text; the rest throw with the type's name rather
      // than being sent as null.
      if (value.canConvert<QString>()) return MessageValue(value.toString());
      throw std::runtime_error(QStringLiteral("Object of type %1 is not JSON serializable")
                                   .arg(QString::fromLatin1(value.typeName()))
                                   .toStdString());
  }
}

}  // namespace tarnu::network
