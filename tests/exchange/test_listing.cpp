// The file tree's rows from a listing, and its order by size.
#include <gtest/gtest.h>

#include "exchange/PeerExchange.h"

TEST(Listing, FillFileTreeTakesLinesApartAtTheirFirstTab) {
  EXPECT_TRUE(PeerExchange::FillFileTree("").isEmpty());
  const QList<ListingRow> rows = PeerExchange::FillFileTree("a.txt\t1KB\r\nb c\t1,234KB\nno tab\rd\te\tf\r\n");
  // Lines end at CR LF, LF or a lone CR, and a trailing end adds no row; a line without a tab gets
  // an empty name, and only the first tab splits, so "d\te\tf" gives {"d", "e\tf"}.
  const QList<ListingRow> expected = {{"a.txt", "1KB"}, {"b c", "1,234KB"}, {"", "no tab"}, {"d", "e\tf"}};
  EXPECT_EQ(rows, expected);
}

TEST(Listing, SizeTextOrdersShorterFirst) {
  struct Case {
    const char *A, *B;
    int Sign;
  } cases[] = {{"999KB", "1,000KB", -1}, {"2KB", "10KB", -1}, {"10KB", "2KB", 1}, {"5KB", "5kb", 0}, {"7KB", "6KB", 1}};
  for (const Case& c : cases) {
    const int r = PeerExchange::CompareSizeText(c.A, c.B);
    // Only the sign is checked, so CompareSizeText may return any magnitude.
    EXPECT_EQ((r > 0) - (r < 0), c.Sign) << c.A << " " << c.B;
  }
}
