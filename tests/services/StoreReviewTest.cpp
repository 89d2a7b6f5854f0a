// The rating prompt: its display rules, its events and the answers.
#include "packages/mobile_services/RatingDialog.h"
#include "packages/mobile_services/RatingRules.h"
#include "services/StoreReviewSystem.h"
#include "tests/services/ServicesFixture.h"
#include "zembralib/engine/EngineAlias.h"

using zembra::mobile_services::MobileServices;
using zembra::mobile_services::RatingAllowed;
using zembra::mobile_services::RatingBookkeeping;
using zembra::mobile_services::Settings;
using zembra::mobile_services::StoreReview;
using zembra::mobile_services::UserAction;
using servicestest::ServicesTest;

namespace {

// One day in milliseconds, 86,400,000. The 64-bit type matters for the multiples below: 30 days
// are 2,592,000,000, more than a 32-bit int holds.
constexpr std::int64_t kDay = 24LL * 3600 * 1000;
// 2026-06-01 00:00 UTC.
constexpr std::int64_t kJune2026 = 1780272000000LL;

}  // namespace

TEST(RatingRulesTest, EachRuleBlocksOnItsOwnAndTheSwitchLiftsTheTimeRules) {
  Settings settings;
  settings.ratingDelayAfterInstallDays = 3;
  settings.ratingAnnualCap = 2;
  settings.ratingDelayBetweenRequestsDays = 10;
  const std::int64_t now = kJune2026;
  RatingBookkeeping open;  // installed long ago, never prompted
  open.installTimeMs = now - 100 * kDay;

  // Each row gives the bookkeeping and two expected answers: with the time rules in force, and
  // with ratingIgnoreConstraints set.
  struct Case {
    const char* name;
    RatingBookkeeping book;
    bool allowed;
    bool allowedWithoutTimeRules;
  };
  // Copies the unblocked bookkeeping and changes only what the row is about, so a refusal can be
  // traced to that one rule.
  auto with = [&](auto change) {
    RatingBookkeeping b = open;
    change(b);
    return b;
  };
  // The limits are inclusive: with a delay of 3 days, day 2 is refused and day 3 allowed, and
  // likewise 9 and 10 days between prompts. In the quota rows the last prompt is 60 or 300 days
  // back, so the 10-day delay cannot be what decides. The disabled flag is the only block that the
  // switch does not lift.
  const Case cases[] = {
      {"nothing in the way", open, true, true},
      {"disabled", with([](auto& b) { b.disabled = true; }), false, false},
      {"installed 2 days ago", with([&](auto& b) { b.installTimeMs = now - 2 * kDay; }), false, true},
      {"installed 3 days ago", with([&](auto& b) { b.installTimeMs = now - 3 * kDay; }), true, true},
      {"quota used this year", with([&](auto& b) { b.year = 2026, b.yearCount = 2, b.lastPromptMs = now - 60 * kDay; }),
       false, true},
      {"quota of last year", with([&](auto& b) { b.year = 2025, b.yearCount = 2, b.lastPromptMs = now - 300 * kDay; }),
       true, true},
      {"prompted 9 days ago", with([&](auto& b) { b.year = 2026, b.yearCount = 1, b.lastPromptMs = now - 9 * kDay; }),
       false, true},
      {"prompted 10 days ago", with([&](auto& b) { b.year = 2026, b.yearCount = 1, b.lastPromptMs = now - 10 * kDay; }),
       true, true},
  };
  for (const Case& c : cases) {
    // Has to be set back for each row, since the row before left it on.
    settings.ratingIgnoreConstraints = false;
    EXPECT_EQ(RatingAllowed(settings, c.book, now), c.allowed) << c.name;
    settings.ratingIgnoreConstraints = true;
    EXPECT_EQ(RatingAllowed(settings, c.book, now), c.allowedWithoutTimeRules) << c.name;
  }
}

class StoreReviewTest : public ServicesTest {
 protected:
  // The backend and the clock must be in place before the launch, because the launch records the
  // installation time from that clock.
  void SetUp() override {
    UseRecordingBackend();
    // The clock reads the member on each call, so a test moves time on just by adding to now.
    MobileServices::SetClock([this] { return now; });
    LaunchReady();
  }
  std::int64_t now = kJune2026;
  // Usable only after the launch, which creates the instance it dereferences.
  StoreReviewSystem& review() { return *StoreReviewSystem::instance; }
};

TEST_F(StoreReviewTest, BlockedRequestsEmitOnlyBlockedAndShownOnesAreCounted) {
  // Just installed: the delay after installation blocks both kinds.
  review().ManualRequestRating();
  review().AutoRequestRating();
  // An assertion that stops the test, since the next lines index into these events.
  ASSERT_EQ(events.Count("store_rating.blocked"), 2);
  EXPECT_EQ(events.Named("store_rating.blocked")[0].data, (nlohmann::ordered_json{{"manual", true}}));
  EXPECT_EQ(events.Named("store_rating.blocked")[1].data, (nlohmann::ordered_json{{"manual", false}}));
  EXPECT_EQ(events.Count("store_rating.request"), 0);
  EXPECT_TRUE(recording->dialogs.empty());

  // Far enough from the installation for the delay to be over.
  now += 30 * kDay;
  review().AutoRequestRating();
  ASSERT_EQ(events.Count("store_rating.request"), 1);
  EXPECT_EQ(events.Named("store_rating.request")[0].data, (nlohmann::ordered_json{{"manual", false}}));
  ASSERT_EQ(recording->dialogs.size(), 1u);
  // The automatic request keeps the default refuse text; the manual one brings its own, "No
  // Thanks".
  EXPECT_EQ(recording->dialogs[0].content.refuseButtonText,
            zembra::mobile_services::RatingDialogContent::Default().refuseButtonText);
  // The prompt was counted: the cooling-off period now blocks the next one.
  const RatingBookkeeping book = RatingBookkeeping::Load();
  EXPECT_EQ(book.yearCount, 1);
  EXPECT_EQ(book.lastPromptMs, now);
  // The time has not moved since the prompt, so this request falls inside the cooling-off period
  // and adds the third blocked event.
  review().ManualRequestRating();
  EXPECT_EQ(events.Count("store_rating.blocked"), 3);
  // The default answer to the automatic dialog: Refuse disables for good.
  recording->Answer(UserAction::Refuse);
  EXPECT_EQ(events.Count("store_rating.action"), 0);  // only the game's own dialog reports answers
  EXPECT_TRUE(StoreReview::IsRatingRequestDisabled());
}

TEST_F(StoreReviewTest, NoThanksLeavesLaterPromptsPossibleAndRateStopsThem) {
  now += 30 * kDay;
  review().ManualRequestRating();
  ASSERT_EQ(recording->dialogs.size(), 1u);
  EXPECT_EQ(recording->dialogs[0].content.refuseButtonText, "No Thanks");
  // Refuse on the game's own dialog is reported as an event but does not disable later prompts,
  // unlike Refuse on the default one.
  recording->Answer(UserAction::Refuse);
  ASSERT_EQ(events.Count("store_rating.action"), 1);
  EXPECT_EQ(events.Named("store_rating.action")[0].data, (nlohmann::ordered_json{{"action", "Refuse"}}));
  EXPECT_FALSE(StoreReview::IsRatingRequestDisabled());
  EXPECT_TRUE(recording->urls.empty());

  // Moves past the cooling-off period. The three prompts of this test fall on 1 July, 31 July and
  // 30 August 2026, so the yearly cap in the settings must leave room for three.
  now += 30 * kDay;
  review().ManualRequestRating();
  ASSERT_EQ(recording->dialogs.size(), 2u);
  recording->Answer(UserAction::Feedback);
  ASSERT_EQ(recording->urls.size(), 1u);
  // Only the start of the address is compared, up to the subject, so the wording of the mail can
  // change freely.
  EXPECT_EQ(recording->urls[0].rfind("mailto:" + MobileServices::settings().supportEmail + "?subject=", 0), 0u);

  now += 30 * kDay;
  review().ManualRequestRating();
  recording->Answer(UserAction::Rate);
  EXPECT_EQ(events.Named("store_rating.action").back().data["action"], "Rate");
  // Rate opens the store page and also sets the disabled flag checked next.
  EXPECT_EQ(recording->urls.back(), MobileServices::settings().storePageUrl);
  EXPECT_TRUE(StoreReview::IsRatingRequestDisabled());

  // Never again, whatever the time rules say.
  now += 400 * kDay;
  // With the time rules lifted, only the disabled flag is left to block the request.
  MobileServices::settings().ratingIgnoreConstraints = true;
  review().ManualRequestRating();
  // Still the three dialogs from before: the last request showed none.
  EXPECT_EQ(recording->dialogs.size(), 3u);
  EXPECT_EQ(events.Named("store_rating.blocked").back().data["manual"], true);
}

TEST_F(ServicesTest, DesktopRatingDialogAnswersThroughItsButtonsAndEscapePutsItOff) {
  // Without this the delay after installation would block the prompt in a freshly launched game.
  MobileServices::settings().ratingIgnoreConstraints = true;
  LaunchReady();
  ClickControl(HomeScreenControls::kRateButton);
  zembra::mobile_services::RatingDialog* dialog = zembra::mobile_services::RatingDialog::Current();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->content.refuseButtonText, "No Thanks");
  EXPECT_TRUE(zembra::GameCommon::Instance()->GameplayPending);

  // Escape counts as the answer Postpone: it closes the dialog, reports the event and does not
  // quit the game.
  platform_->KeyNextFrame(engine::Key::Escape);
  Frames(2);
  EXPECT_EQ(zembra::mobile_services::RatingDialog::Current(), nullptr);
  EXPECT_FALSE(engine_->quitRequested());
  EXPECT_EQ(events.Named("store_rating.action").at(0).data["action"], "Postpone");

  ClickControl(HomeScreenControls::kRateButton);
  // The first dialog is gone, so the pointer has to be fetched again before its buttons are used.
  dialog = zembra::mobile_services::RatingDialog::Current();
  ASSERT_NE(dialog, nullptr);
  ClickControl(dialog->ButtonFor(UserAction::Refuse)->gameObject().name);
  EXPECT_EQ(zembra::mobile_services::RatingDialog::Current(), nullptr);
  EXPECT_EQ(events.Named("store_rating.action").at(1).data["action"], "Refuse");
  EXPECT_FALSE(StoreReview::IsRatingRequestDisabled());
}

TEST_F(StoreReviewTest, BookkeepingOutlivesARestart) {
  // The clock has stood still since the launch, so this equals the recorded installation time.
  const std::int64_t installed = now;
  now += 30 * kDay;
  review().AutoRequestRating();
  ASSERT_EQ(recording->dialogs.size(), 1u);
  const std::int64_t shownAt = now;

  // After this the game runs on the desktop backend and recording is null, so the checks below ask
  // StoreReview directly instead of counting dialogs.
  Restart();  // the package starts afresh; what it keeps is in prefs.json
  // The restart also resets the package's clock, so the test clock is installed again before any
  // time is compared.
  MobileServices::SetClock([&] { return now; });
  EXPECT_EQ(RatingBookkeeping::Load().installTimeMs, installed);  // not taken again
  // Five days after the prompt is too early and ten is enough, which shows that the time of the
  // prompt was read back from the file.
  now = shownAt + 5 * kDay;
  EXPECT_FALSE(StoreReview::CanRequestRating());  // cooling off since the prompt before the restart
  now = shownAt + 10 * kDay;
  EXPECT_TRUE(StoreReview::CanRequestRating());
  StoreReview::DefaultCallback(UserAction::Rate);  // the headless desktop logs the store page

  Restart();
  MobileServices::SetClock([&] { return now; });
  // Long past every delay and into another year, so only the stored disabled flag can still
  // refuse.
  now += 400 * kDay;
  EXPECT_FALSE(StoreReview::CanRequestRating());
  EXPECT_TRUE(StoreReview::IsRatingRequestDisabled());
}
