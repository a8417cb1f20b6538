// Every deletion and cancellation a window sends goes through change_at_hand
// (ui/shell/keyed_form.h), which tells it as it ended and settles a lost
// answer once the main device answers. Read from the program's source: the
// removing functions of the services (those that delete or cancel through
// remove_once or mark_once, those that call them, and any named so), and
// each call of one from the screens, which must lie inside a change_at_hand
// call or in a function that hands what it threw to tell_change_outcome.

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

namespace tarnu::testing {
namespace {

// Comments and the contents of string literals blanked, offsets kept.
QString code_of(const QString& source) {
  QString code = source;
  for (qsizetype i = 0; i < code.size(); ++i) {
    if (code[i] == '/' && i + 1 < code.size() && code[i + 1] == '/') {
      for (; i < code.size() && code[i] != '\n'; ++i) code[i] = ' ';
    } else if (code[i] == '/' && i + 1 < code.size() && code[i + 1] == '*') {
      for (; i + 1 < code.size() && !(code[i] == '*' && code[i + 1] == '/'); ++i)
        if (code[i] != '\n') code[i] = ' ';
    } else if (code[i] == '"') {
      for (++i; i < code.size() && code[i] != '"'; ++i) {
        if (code[i] == '\\') code[i++] = ' ';
        if (i < code.size() && code[i] != '\n') code[i] = ' ';
      }
    } else if (code[i] == '\'' && i + 2 < code.size()) {
      // A character literal ('(' or '{' would upset the counting).
      const qsizetype end = code.indexOf('\'', i + (code[i + 1] == '\\' ? 3 : 2));
      if (end > i && end - i <= 4) {
        for (qsizetype k = i + 1; k < end; ++k) code[k] = ' ';
        i = end;
      }
    }
  }
  return code;
}

// One past the bracket that closes the one at `open`.
qsizetype closing(const QString& code, qsizetype open) {
  const QChar in = code[open];
  const QChar out = in == '(' ? ')' : '}';
  int depth = 0;
  for (qsizetype i = open; i < code.size(); ++i) {
    if (code[i] == in) ++depth;
    else if (code[i] == out && --depth == 0) return i + 1;
  }
  return code.size();
}

QStringList files_under(const QString& folder, const QStringList& patterns) {
  QStringList found;
  QDirIterator it(QStringLiteral(TARNU_SOURCE_TREE "/accounting_pos/") + folder, patterns, QDir::Files,
                  QDirIterator::Subdirectories);
  while (it.hasNext()) found << it.next();
  found.sort();
  return found;
}

QString read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// The bodies of the member functions defined in `code`, by name.
QMultiHash<QString, QString> member_bodies(const QString& code) {
  static const QRegularExpression head(QStringLiteral(R"(\b\w+::(\w+)\s*\([^;{}]*\)\s*(const\s*)?\{)"));
  QMultiHash<QString, QString> bodies;
  for (auto it = head.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    const qsizetype open = hit.capturedEnd() - 1;
    bodies.insert(hit.captured(1), code.mid(open, closing(code, open) - open));
  }
  return bodies;
}

const QRegularExpression& named_removal() {
  static const QRegularExpression pattern(QStringLiteral(R"(^(delete|remove|cancel|discard|void)(_\w+)?$)"));
  return pattern;
}

// The services' removing functions, drawn from their code.
QSet<QString> removing_functions() {
  QMultiHash<QString, QString> bodies;
  for (const QString& path : files_under(QStringLiteral("services"), {"*.cpp"})) {
    const QMultiHash<QString, QString> found = member_bodies(code_of(read(path)));
    for (auto it = found.cbegin(); it != found.cend(); ++it) bodies.insert(it.key(), it.value());
  }
  QSet<QString> removing;
  for (auto it = bodies.cbegin(); it != bodies.cend(); ++it)
    if (it.value().contains(QRegularExpression(QStringLiteral(R"(\b(remove_once|mark_once)\s*\()"))) ||
        named_removal().match(it.key()).hasMatch())
      removing << it.key();
  // And those that call one (a held sale discarded through its deletion).
  for (bool grew = true; grew;) {
    grew = false;
    for (auto it = bodies.cbegin(); it != bodies.cend(); ++it) {
      if (removing.contains(it.key())) continue;
      for (const QString& name : std::as_const(removing))
        if (it.value().contains(QRegularExpression(QStringLiteral(R"(\b%1\s*\()").arg(name)))) {
          removing << it.key();
          grew = true;
          break;
        }
    }
  }
  return removing;
}

// Removing functions a screen calls as a step of a save, not as a removal of
// its own, with the reason.
struct Exemption {
  const char* function;
  const char* reason;
};
const Exemption kExemptions[] = {
    {"release_resumed_held_sale",
     "the held sale that a stored sale or hold carried on leaves the list as a step of that save, after its outcome "
     "is known; sent again it removes nothing twice"},
};

// The calls of `removing` in one screen file that do not go through the
// mechanism, as "line: receiver->name". A call may also sit in a function of
// the file that is itself called only inside change_at_hand (a page's
// `_remove`).
QStringList unsettled_calls(const QString& code, const QSet<QString>& removing) {
  static const QRegularExpression call(QStringLiteral(R"(\b(\w+)\s*(->|\.)\s*(\w+)\s*\()"));
  static const QRegularExpression wrapper(QStringLiteral(R"(\bchange_at_hand\s*\()"));
  static const QRegularExpression function_head(QStringLiteral(R"((?:^|\n)\S[^\n;]*\)\s*(const\s*)?\{)"));
  QList<QPair<qsizetype, qsizetype>> wrapped;
  for (auto it = wrapper.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    wrapped << qMakePair(hit.capturedEnd() - 1, closing(code, hit.capturedEnd() - 1));
  }
  QList<QPair<qsizetype, qsizetype>> functions;  // top-level function bodies
  QStringList function_names;
  static const QRegularExpression name_before(QStringLiteral(R"((\w+)\s*\([^()]*\)\s*(const\s*)?\{$)"));
  for (auto it = function_head.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    functions << qMakePair(hit.capturedEnd() - 1, closing(code, hit.capturedEnd() - 1));
    function_names << name_before.match(hit.captured(0)).captured(1);
  }
  const auto inside_wrapper = [&](qsizetype at) {
    for (const auto& [from, to] : wrapped)
      if (at > from && at < to) return true;
    return false;
  };
  // Whether every call of `name` in the file (its definition aside) is wrapped.
  const auto only_wrapped = [&](const QString& name) {
    if (name.isEmpty()) return false;
    int calls = 0;
    const QRegularExpression use(QStringLiteral(R"(\b%1\s*\()").arg(name));
    for (auto it = use.globalMatch(code); it.hasNext();) {
      const auto hit = it.next();
      if (code.mid(hit.capturedStart() - 2, 2) == QLatin1String("::")) continue;  // a definition's head
      ++calls;
      if (!inside_wrapper(hit.capturedStart())) return false;
    }
    return calls > 0;
  };
  QStringList found;
  for (auto it = call.globalMatch(code); it.hasNext();) {
    const auto hit = it.next();
    if (!removing.contains(hit.captured(3))) continue;
    const QString receiver = hit.captured(1);
    // The services' own: a screen's member or a local holding a service.
    if (!receiver.contains(QLatin1String("service"), Qt::CaseInsensitive) && receiver != QLatin1String("transfers"))
      continue;
    const qsizetype at = hit.capturedStart();
    bool through = inside_wrapper(at);
    for (int f = 0; f < functions.size(); ++f) {
      const auto& [from, to] = functions[f];
      if (at <= from || at >= to) continue;
      if (code.mid(from, to - from).contains(QLatin1String("tell_change_outcome(")) ||
          only_wrapped(function_names[f]))
        through = true;
    }
    if (!through)
      found << QString::number(code.left(at).count('\n') + 1) + ": " + receiver + hit.captured(2) + hit.captured(3);
  }
  return found;
}

TEST(RemovalsSource, EveryRemovalAWindowSendsGoesThroughTheChangeMechanism) {
  QSet<QString> removing = removing_functions();
  for (const Exemption& exemption : kExemptions) {
    // An exemption whose function is gone leaves the list.
    EXPECT_TRUE(removing.remove(QLatin1String(exemption.function))) << exemption.function;
  }
  // The ones a window offers today are among those drawn from the code.
  for (const char* known : {"delete_receipt", "delete_payment", "delete_expense", "delete_customer", "delete_supplier",
                            "discard_held_sale", "cancel_sale_invoice", "delete_journal_entry", "cancel_transfer",
                            "cancel_purchase_invoice", "delete_session_admin", "delete_user", "cancel"})
    EXPECT_TRUE(removing.contains(QLatin1String(known))) << known;
  QStringList found;
  const QStringList screens = files_under(QStringLiteral("ui"), {"*.cpp"});
  ASSERT_GT(screens.size(), 50) << "the source tree was not found";
  for (const QString& path : screens) {
    const QString code = code_of(read(path));
    for (const QString& call : unsettled_calls(code, removing))
      found << path.section(QStringLiteral("/accounting_pos/"), 1) + ":" + call;
  }
  EXPECT_TRUE(found.isEmpty()) << "removals a window sends outside change_at_hand:\n"
                               << found.join('\n').toStdString();
}

// The reading itself, on the forms a screen would write.
TEST(RemovalsSource, ACallOutsideTheMechanismIsNamed) {
  const QSet<QString> removing{QStringLiteral("delete_receipt")};
  const struct {
    const char* code;
    int named;
  } cases[] = {
      {"void P::f() {\n  receipt_service->delete_receipt(id, user);\n  _load();\n}\n", 1},
      {"void P::f() {\n  try {\n    receipt_service->delete_receipt(id, 1);\n  } catch (const std::exception& e) {\n"
       "    tell_change_failure(this, t, e, change, text);\n  }\n}\n",
       1},
      {"void P::f() {\n  change_at_hand(this, t, change, [&] { receipt_service->delete_receipt(id, 1); }, refusal,\n"
       "                 [this] { _load(); });\n}\n",
       0},
      {"void P::f() {\n  auto e = std::make_shared<std::exception_ptr>();\n  run([=] { service->delete_receipt(1, 2); },\n"
       "      [=] { tell_change_outcome(this, t, change, *e, {}, relist); });\n}\n",
       0},
      {"void P::f() {\n  // receipt_service->delete_receipt(id, 1);\n  text(\"service->delete_receipt(\");\n}\n", 0},
      {"void P::f() {\n  table->delete_receipt(1);\n}\n", 0},
      {"void R::_remove(qint64 id) { receipt_service->delete_receipt(id, 1); }\n"
       "void S::_remove(qint64 id) { receipt_service->delete_receipt(id, 2); }\n"
       "void P::f() {\n  change_at_hand(this, t, change, [&] { _remove(id); }, refusal, relist);\n}\n",
       0},
      {"void R::_remove(qint64 id) { receipt_service->delete_receipt(id, 1); }\n"
       "void P::f() {\n  change_at_hand(this, t, change, [&] { _remove(id); }, refusal, relist);\n  _remove(2);\n}\n",
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(unsettled_calls(code_of(QString::fromLatin1(c.code)), removing).size(), c.named);
  }
}

}  // namespace
}  // namespace tarnu::testing
