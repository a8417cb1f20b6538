// The books scenario stored through the data access.

#include "repositories/books_scenario.h"

namespace tarnu {
namespace {

using testing::BooksScenarioTest;

TEST_F(BooksScenarioTest, EveryReportAgreesWithTheBooksAndThePlainSql) {
  trade();
  check_books();
}

}  // namespace
}  // namespace tarnu
