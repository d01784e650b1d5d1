// Gathering content on the send page: picker, drop, paste, preview.

#include "common.hpp"

namespace korva::journey {
namespace {

// Has static storage duration, so the steps' lambdas can use it without capturing it, long after
// the journey's body has returned.
const QString kText = QStringLiteral("textInput");

// Reads the window afresh at each call: conditions search it, and a wait that times out reports it
// as what was seen instead.
std::string send_page_texts() { return visible_texts(main_window()); }

// `n` counts pictures only, from 0: in preview-mixed-list the first picture is thumbnail 0
// although a document was listed before it.
void thumbnail_shown(Journey& j, int n) {
  const QString name = QStringLiteral("image_thumb_%1").arg(n);
  // `name` is captured by value because the step is only stored here and polled after this
  // function has returned.
  j.wait("thumbnail " + std::to_string(n) + " is shown",
         [name] { return shown(main_window(), name); }, send_page_texts);
}

// Tells pictures apart by pixel size alone, so the pictures in one journey need different sizes,
// such as 40x30 and 64x20.
void preview_of_thumbnail(Journey& j, int n, QSize expected) {
  const QString name = QStringLiteral("image_thumb_%1").arg(n);
  j.wait("press thumbnail " + std::to_string(n), [name] {
    QQuickItem* thumb = find_visible(main_window(), name);
    return thumb != nullptr && press(find_under(thumb, QStringLiteral("thumb_open_touch")));
  });
  j.wait(
      "the preview shows the " + std::to_string(expected.width()) + "x" +
          std::to_string(expected.height()) + " picture",
      [expected] { return previewed() == expected; },
      [] { return size_text(previewed()); });
  j.wait("press beside the preview", [] {
    QQuickItem* slot = find_visible(main_window(), QStringLiteral("imagePreview"));
    // A point near the backdrop's corner, so that the click lands beside the picture and not on
    // it.
    return slot != nullptr && click_at(find_under(slot, QStringLiteral("backdrop")), QPoint(4, 4));
  });
  // An empty size stands for no open preview; waiting for it lets the next thumbnail be pressed
  // from a closed state.
  j.wait("the preview is closed", [] { return previewed().isEmpty(); });
}

KORVA_JOURNEY("paste-pictures") {
  main_window_up(j);
  paste_with_keys(j, 40, 30);
  thumbnail_shown(j, 0);
  // A check gets no time to become true, so it comes after the thumbnail, which shows that the
  // paste has been handled.
  j.check("no text was pasted", [] { return text_of(main_window(), kText).isEmpty(); });
  j.act("copy another picture", [] { copy_picture(64, 20); });
  j.wait("open the text box's menu", [] { return right_click(find_visible(main_window(), kText)); });
  click_on(j, QStringLiteral("menuPaste"));
  thumbnail_shown(j, 1);
  j.check("no text was pasted", [] { return text_of(main_window(), kText).isEmpty(); });
}

// A file first, then two pictures: each thumbnail opens its own picture.
KORVA_JOURNEY("preview-mixed-list") {
  main_window_up(j);
  j.act("double-click the empty send list", [] {
    post([] { double_click(find_visible(main_window(), QStringLiteral("send_list_touch"))); });
  });
  j.wait("the file picker opens", [] { return picker_open(); });
  j.act("pick a document", [] { pick_in_picker({document("report.txt")}); });
  // Pasting starts only once the document is listed, which keeps the file ahead of the pictures.
  j.wait("the document is listed", [] { return send_page_texts().find("report.txt") != std::string::npos; },
         send_page_texts);
  paste_with_keys(j, 40, 30);
  thumbnail_shown(j, 0);
  paste_with_keys(j, 64, 20);
  thumbnail_shown(j, 1);
  preview_of_thumbnail(j, 0, QSize(40, 30));
  preview_of_thumbnail(j, 1, QSize(64, 20));
}

// `touch` is kept as a bare pointer and read when the steps run, so pass a string literal; `paths`
// is copied into its step.
void pick_with(Journey& j, const char* touch, std::vector<std::filesystem::path> paths) {
  j.act(std::string("press ") + touch, [touch] {
    // The click's result is dropped and an action is not repeated: a press that misses shows up as
    // the next wait timing out.
    post([touch] { click(find_visible(main_window(), QString::fromUtf8(touch))); });
  });
  j.wait("the picker opens", [] { return picker_open(); });
  j.act("pick", [paths] { pick_in_picker(paths); });
  // Otherwise a following pick could take this picker, still open, for its own.
  j.wait("the picker is closed", [] { return !picker_open(); });
}

// The buttons' pickers; a cancelled pick adds nothing.
KORVA_JOURNEY("add-by-picker") {
  main_window_up(j);
  pick_with(j, "add_files_touch", {document("report.txt"), document("notes.md")});
  j.wait("both documents are listed", [] {
    const std::string texts = send_page_texts();
    return texts.find("report.txt") != std::string::npos && texts.find("notes.md") != std::string::npos;
  }, send_page_texts);
  pick_with(j, "add_folder_touch", {home_dir() / "Pictures"});
  j.wait("the folder is listed", [] { return send_page_texts().find("Pictures") != std::string::npos; },
         send_page_texts);
  // Spelled out because pick_with always ends in a pick, and this picker is to be cancelled.
  j.act("press add_files_touch", [] {
    post([] { click(find_visible(main_window(), QStringLiteral("add_files_touch"))); });
  });
  j.wait("the picker opens", [] { return picker_open(); });
  j.act("cancel the picker", [] { cancel_picker(); });
  j.wait("the picker is closed", [] { return !picker_open(); });
  // Rows count from 0 and the folder takes one: two documents and a folder fill send_row_0 to
  // send_row_2, so a send_row_3 would be an added item.
  j.check("three items, as before", [] {
    return find_visible(main_window(), QStringLiteral("send_row_3")) == nullptr &&
           find_visible(main_window(), QStringLiteral("send_row_2")) != nullptr;
  }, send_page_texts);
}

KORVA_JOURNEY("drop-files") {
  main_window_up(j);
  j.act("drop two documents", [] {
    drop_files(main_window(), {document("report.txt"), document("notes.md")});
  });
  j.wait("both are listed", [] {
    const std::string texts = send_page_texts();
    return texts.find("report.txt") != std::string::npos && texts.find("notes.md") != std::string::npos;
  }, send_page_texts);
}

}  // namespace
}  // namespace korva::journey
