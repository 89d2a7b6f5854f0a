// A batch is read beacon by beacon as its text is parsed, never held whole as
// a document: whatever the order of its members, repeated members and members
// the game does not send, it reads as the whole document would.
#include <gtest/gtest.h>

#include "tests/devserver/BatchFixture.h"
#include "tools/devserver/ingest/BeaconBatch.h"

namespace {

using devtest::ordered_json;

// A batch's members written in the order given, as raw text.
std::string Members(const std::vector<std::pair<std::string, std::string>>& members) {
  // The text is built by hand because a JSON object would keep one value per name, and the cases
  // below need repeated members and a chosen order to reach the parser.
  std::string body = "{";
  // The opening brace makes the size 1, so a larger size means a member is already written and a
  // comma is due. The name is dumped to get its quotes and escapes; the value goes in raw, so it
  // must already be JSON text.
  for (const auto& [name, value] : members) body += (body.size() > 1 ? "," : "") + ordered_json(name).dump() + ":" + value;
  return body + "}";
}

std::string Beacons(std::initializer_list<std::int64_t> records) {
  std::vector<ordered_json> beacons;
  for (const auto r : records) beacons.push_back(devtest::Beacon({.record_num = r}));
  return ordered_json(beacons).dump();
}

const std::string kCommon = devtest::Commons("order").dump();
const std::string kTime = "1700000000000";

TEST(BatchParse, ReadsAsTheWholeDocumentWouldWhateverTheMembersOrder) {
  // An array whose first beacon is whole and whose second lacks its record_num. The fault
  // therefore sits at index 1, and a refusal that counted from one, or always named the first,
  // would not match "beacons[1]".
  const std::string badBeacon = [] {
    auto b = devtest::Beacon({.record_num = 9});
    b.erase("record_num");
    return ordered_json::array({devtest::Beacon({}), b}).dump();
  }();
  // Together the cases fix which fault wins. A bad beacon refuses the batch only if its array is
  // the last "beacons" and the rest holds: a later array replaces it ({6} is stored), while a
  // missing common or a broken body is named before it. So a fault met midway has to wait for the
  // end of the body.
  const struct {
    const char* what;
    std::string body;
    std::vector<std::int64_t> records;  // stored, in order (empty: refused)
    std::string error;                  // named by the refusal
  } cases[] = {
      {"beacons last", Members({{"common", kCommon}, {"client_sending_time_ms", kTime}, {"beacons", Beacons({1, 2})}}),
       {1, 2}, ""},
      {"beacons first", Members({{"beacons", Beacons({3})}, {"client_sending_time_ms", kTime}, {"common", kCommon}}),
       {3}, ""},
      {"beacons twice: the last counts",
       Members({{"beacons", Beacons({1, 2})}, {"common", kCommon}, {"beacons", Beacons({5})},
                {"client_sending_time_ms", kTime}}),
       {5}, ""},
      {"a bad beacon, then beacons again",
       Members({{"beacons", badBeacon}, {"common", kCommon}, {"beacons", Beacons({6})},
                {"client_sending_time_ms", kTime}}),
       {6}, ""},
      {"beacons, then beacons as an object",
       Members({{"beacons", Beacons({1})}, {"common", kCommon}, {"client_sending_time_ms", kTime},
                {"beacons", "{\"a\":[1]}"}}),
       {}, "must be an array"},
      {"beacons as an object, then as an array",
       Members({{"beacons", "{}"}, {"common", kCommon}, {"client_sending_time_ms", kTime}, {"beacons", Beacons({7})}}),
       {7}, ""},
      {"members the game does not send, nested and holding beacon-like arrays",
       Members({{"extra", "[[{\"beacons\":[1,2]}],{\"beacons\":" + Beacons({8}) + "}]"},
                {"beacons", Beacons({4})}, {"common", kCommon}, {"more", "\"x\""}, {"client_sending_time_ms", kTime}}),
       {4}, ""},
      {"a bad beacon before a missing common: common named first",
       Members({{"beacons", badBeacon}, {"client_sending_time_ms", kTime}}), {}, "common"},
      {"a bad beacon in a body that is not JSON", Members({{"beacons", badBeacon}, {"common", kCommon}}) + ",", {},
       "not valid JSON"},
      {"a bad beacon named by its index", Members({{"beacons", badBeacon}, {"common", kCommon},
                                                   {"client_sending_time_ms", kTime}}),
       {}, "beacons[1]"},
      {"an empty list", Members({{"beacons", "[]"}, {"common", kCommon}, {"client_sending_time_ms", kTime}}), {},
       "empty"},
      {"a list of numbers", Members({{"beacons", "[1,2,3]"}, {"common", kCommon}, {"client_sending_time_ms", kTime}}),
       {}, "beacons[0]"},
      {"an array body holding a batch", "[" + Members({{"beacons", Beacons({1})}, {"common", kCommon},
                                                       {"client_sending_time_ms", kTime}}) + "]",
       {}, "JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // No records means a refusal is expected. This is unambiguous because a batch with an empty
    // list is itself refused.
    if (c.records.empty()) {
      try {
        devserver::ParseBeaconBatch(c.body);
        // Records the failure without leaving the loop, so the remaining cases still run.
        ADD_FAILURE() << "accepted";
      } catch (const devserver::BatchFormatError& e) {
        // Only a fragment of the message is compared, so its wording may change as long as it
        // still names the fault.
        EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
      }
      continue;
    }
    const auto batch = devserver::ParseBeaconBatch(c.body);
    std::vector<std::int64_t> records;
    for (const auto& b : batch.beacons) records.push_back(b.record_num);
    // Compares count and order too: beacons left over from a replaced array would show, as {1, 2,
    // 5} instead of {5}.
    EXPECT_EQ(records, c.records);
    EXPECT_EQ(batch.common.hostname, "Desktop__PC__order");
    EXPECT_EQ(batch.client_sending_time_ms, 1700000000000);
  }
}

// The records keep every text of their beacons as sent, escapes read.
TEST(BatchParse, KeepsEachBeaconsTextsWhole) {
  devtest::BeaconSpec spec{.event = "ev\u00e9nt \"quoted\" \\ back", .record_num = 3};
  // A long text with characters that JSON must escape, so a cut or a wrongly read escape shows in
  // the comparison.
  spec.data = ordered_json{{"note", std::string(70000, 'n') + "\n\t\u00fc"}, {"level_num", 4}};
  spec.experiments = ordered_json{{"a\"b", "x\\y"}, {"long", std::string(300, 'v')}};
  const auto body = devtest::Batch({spec, devtest::BeaconSpec{.record_num = 4}}, devtest::Commons("texts"));
  const auto batch = devserver::ParseBeaconBatch(body);
  // Fatal, since both beacons are indexed below.
  ASSERT_EQ(batch.beacons.size(), 2u);
  const auto& b = batch.beacons[0];
  EXPECT_EQ(b.event, spec.event);
  EXPECT_EQ(ordered_json::parse(b.data), spec.data);
  EXPECT_EQ(ordered_json::parse(*b.experiments), *spec.experiments);
  // The 300-character value is missing from the choices and counted as the one left out, though
  // the experiments text above still holds it in full.
  EXPECT_EQ(b.experimentChoices, (std::vector<std::pair<std::string, std::string>>{{"a\"b", "x\\y"}}));
  EXPECT_EQ(b.experimentsLeftOut, 1);
  EXPECT_EQ(batch.beacons[1].record_num, 4);
  EXPECT_EQ(batch.deviceId, "texts");
}

}  // namespace
