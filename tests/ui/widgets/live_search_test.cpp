// A live search caught up by an action (a scan's Enter, a pick) while its
// read is out on the link: the action gets the list of the text it holds,
// whenever in the wait the answer comes in, and a failed read is told to
// that action alone.

#include "accounting_pos/ui/widgets/live_search.h"

#include <gtest/gtest.h>

#include <QLineEdit>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/test_support.h"

namespace tarnu {
namespace {

struct Searched {
  QLineEdit field;
  QStringList shown;
  int failed = 0;
  bool fail = false;
  LiveSearch search{&field,
                    [this](const QString& term) -> LiveSearch::Read {
                      const bool fails = fail;
                      return [term, fails] {
                        // Longer than the moment the window waits without its loop.
                        std::this_thread::sleep_for(std::chrono::milliseconds(LINK_WAIT_MOMENT_MS + 30));
                        if (fails) throw std::runtime_error("link lost");
                        return Records{Record{{QStringLiteral("code"), term}}};
                      };
                    },
                    [this](const QString& term, const Records& rows) {
                      shown << term + QStringLiteral("=") + rows.value(0).value(QStringLiteral("code")).toString();
                    },
                    [] { return true; }, nullptr};
  Searched() {
    search.failed = [this](const std::exception&) { ++failed; };
  }
};

// The answer and the end of the wait are told from two workers, in either
// order: enough rounds meet both.
constexpr int kRounds = 30;

TEST(LiveSearch, CatchingUpWithAReadOutShowsItsListOnceWheneverItsAnswerComes) {
  testing::ensure_gui_app();
  Searched searched;
  for (int round = 0; round < kRounds; ++round) {
    const QString term = QStringLiteral("code-%1").arg(round);
    searched.field.setText(term);
    searched.search.refresh();  // out on a worker
    searched.search.catch_up();
    ASSERT_EQ(searched.shown.size(), round + 1) << term.toStdString();
    EXPECT_EQ(searched.shown.last(), term + QStringLiteral("=") + term);
    EXPECT_EQ(searched.search.shown(), term);
  }
  EXPECT_EQ(searched.failed, 0);
}

TEST(LiveSearch, AFailedReadCaughtUpWithIsThrownToTheActionAloneAndAskedAgainNextTime) {
  testing::ensure_gui_app();
  Searched searched;
  for (int round = 0; round < kRounds; ++round) {
    const QString term = QStringLiteral("lost-%1").arg(round);
    searched.field.setText(term);
    searched.fail = true;
    searched.search.refresh();
    EXPECT_THROW(searched.search.catch_up(), std::runtime_error) << term.toStdString();
    EXPECT_NE(searched.search.shown(), term) << term.toStdString();
    searched.fail = false;
    searched.search.catch_up();  // the next action asks again
    EXPECT_EQ(searched.search.shown(), term);
  }
  EXPECT_EQ(searched.failed, 0);
  EXPECT_EQ(searched.shown.size(), kRounds);
}

}  // namespace
}  // namespace tarnu
