#pragma once

// A text the state keeps for the windows: which text it is and what fills
// it. It is put into words only when shown, in the language of that moment.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korva::desktop {

class Translator;

// What a message's arguments are: values shown as they are (names, codes,
// numbers), source texts translated with the message, texts said
// elsewhere, each shown as a composed message is, or peer labels: a name as
// it is, a send by code's label ("配对码 " and the code) in the message's
// language.
enum class ArgsAre : uint8_t { Values, SourceTexts, ComposedTexts, PeerLabels };

struct Message {
  // The Chinese source text, with "{0}", "{1}"… where the arguments go.
  std::string source;
  std::vector<std::string> args;
  ArgsAre args_are = ArgsAre::Values;
  // A text said elsewhere (a child's line, a failure's reason as the job
  // kept it): shown as it came, in the current language where the catalog
  // knows its words.
  bool composed = false;

  bool empty() const { return source.empty(); }
  bool operator==(const Message&) const = default;
};

inline Message ui_message(std::string_view source, std::vector<std::string> args = {},
                          ArgsAre args_are = ArgsAre::Values) {
  return {std::string(source), std::move(args), args_are, false};
}
inline Message composed_message(std::string_view text) {
  return {std::string(text), {}, ArgsAre::Values, true};
}

// The message in `language` (a resolved language code or a setting).
std::string render_message(const Translator& translator, std::string_view language,
                           const Message& m);
std::string render_message(std::string_view language, const Message& m);

// The code a peer label names when it is a send by code's label ("配对码 "
// and the code; the rest normalized as typed codes are, 6 to 8 characters),
// else empty. The one place a label is read back: the history keeps labels
// as they were shown, and a retry offers the code again.
std::string pairing_code_from_label(std::string_view label);
// A peer label in `language`: a send by code's label translated, any other
// label (a device's name) as it is.
std::string said_peer_label(const Translator& translator, std::string_view language,
                            std::string_view label);

// Whether the status line's message says that something failed: those stay
// on the windows that show the failure (the task card, the notice, the
// history) and the status line reads "就绪" instead. The source texts are
// compared, so the check holds in every language.
bool reports_failure(const Message& m);

}  // namespace korva::desktop
