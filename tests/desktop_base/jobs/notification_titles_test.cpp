// A finished transfer's notification. Its title in every language the
// desktop ships: direction and outcome stay two words, joined as the language
// joins them (Chinese with nothing between).

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "desktop/base/i18n/embedded_catalogs.hpp"
#include "desktop/base/i18n/translate.hpp"
#include "desktop/base/jobs/job_outcome.hpp"
#include "desktop/base/state/app_state.hpp"

namespace korva::desktop {
namespace {

TEST(NotificationTitle, EveryShippedLanguageJoinsDirectionAndOutcomeItsOwnWay) {
  struct Case {
    std::string language;
    JobKind kind;
    JobOutcome outcome;
    std::string title;
  };
  const Case cases[] = {
      {"zh-CN", JobKind::Send, JobOutcome::Succeeded, "KorvaLine · 发送成功"},
      {"zh-CN", JobKind::ReceiveService, JobOutcome::Cancelled, "KorvaLine · 接收已取消"},
      {"en", JobKind::Send, JobOutcome::Succeeded, "KorvaLine · Send: Success"},
      {"en", JobKind::Send, JobOutcome::Failed, "KorvaLine · Send: Failed"},
      {"en", JobKind::Host, JobOutcome::Declined, "KorvaLine · Send: Declined"},
      {"en", JobKind::ReceiveService, JobOutcome::Cancelled, "KorvaLine · Receive: Canceled"},
      {"de", JobKind::Send, JobOutcome::Succeeded, "KorvaLine · Senden: Erfolgreich"},
      {"es", JobKind::Receive, JobOutcome::Failed, "KorvaLine · Recibir · Fallido"},
      {"fr", JobKind::Send, JobOutcome::Declined, "KorvaLine · Envoyer\u00a0: Refusé"},
      {"it", JobKind::ReceiveService, JobOutcome::Succeeded, "KorvaLine · Ricevi · Riuscito"},
      {"ja", JobKind::Receive, JobOutcome::Cancelled, "KorvaLine · 受信：キャンセル済み"},
      {"ko", JobKind::Send, JobOutcome::Failed, "KorvaLine · 보내다: 실패"},
  };
  std::set<std::string> covered;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language + " " + c.title);
    // A fresh state and job per row keep one row's language or outcome from reaching the next.
    AppState state;
    state.settings.language.set_text(c.language);
    TransferJob job;
    job.kind = c.kind;
    job.outcome = c.outcome;
    const auto n = transfer_notification(state, job);
    // ASSERT leaves the whole test on an empty optional, so n-> is never reached without a value;
    // the remaining rows and the coverage check are then skipped too.
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->title, c.title);
    covered.insert(c.language);
  }
  // A language added to the program needs its row here.
  std::set<std::string> shipped = {std::string(kSourceLanguage)};
  for (const auto& catalog : embedded_catalogs()) shipped.emplace(catalog.code);
  // Equality works both ways: a shipped language without a row fails, and so does a row for a
  // language not shipped. Being sets, the four "en" rows count once.
  EXPECT_EQ(covered, shipped);
}

// What a receive held is counted by the kinds its request gave, never by
// what its items are called.
TEST(NotificationBody, ItemsCountByTheirKindsNotTheirNames) {
  struct Case {
    const char* name;
    // Maps item name to kind; the keys also become the job's requested names below.
    std::map<std::string, std::string, std::less<>> kinds;
    uint64_t files;
    std::string body;
  };
  // The first row's names read as "text message" and "clipboard image" but both kinds are "file",
  // so the body must say 2 files. The second has file-like names and a file total of 0, so no file
  // part appears.
  const Case cases[] = {
      {"files named like a text and a picture",
       {{"文本消息", "file"}, {"剪贴板图片", "file"}},
       2,
       "文件 2 个 · P2P 直连"},
      {"a text and a picture", {{"a.txt", "text"}, {"b.png", "clipboard-image"}}, 0,
       "文本 0 字节 · 图片 1 张 · P2P 直连"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppState state;
    state.settings.language.set_text("zh-CN");
    TransferJob job;
    job.kind = JobKind::ReceiveService;
    job.outcome = JobOutcome::Succeeded;
    job.method_known = true;
    for (const auto& [name, kind] : c.kinds) job.requested_names.push_back(name);
    job.item_kinds = c.kinds;
    job.batch.total.files = c.files;
    const auto n = transfer_notification(state, job);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(n->body, c.body);
  }
}

}  // namespace
}  // namespace korva::desktop
