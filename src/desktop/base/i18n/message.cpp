/*
 * Puts stored messages into words for a given language. The source text selects the translation,
 * and the kind of arguments decides whether each is translated before being filled in. Labels that
 * carry a pairing code are taken apart and rebuilt, so only the words around the code change.
 */
#include "desktop/base/i18n/message.hpp"

#include "core/code.hpp"
#include "desktop/base/i18n/translate.hpp"

namespace korva::desktop {

std::string render_message(const Translator& translator, std::string_view language,
                           const Message& m) {
  if (m.composed) return translator.translate_dynamic_text(language, m.source);
  if (m.args_are == ArgsAre::Values) return translator.translate_and_fill(language, m.source, m.args);
  std::vector<std::string> args;
  args.reserve(m.args.size());
  for (const auto& arg : m.args) {
    switch (m.args_are) {
      case ArgsAre::SourceTexts:
        args.push_back(translator.translate_ui_text(language, arg));
        break;
      case ArgsAre::PeerLabels:
        args.push_back(said_peer_label(translator, language, arg));
        break;
      case ArgsAre::ComposedTexts:
      // Values have returned above; the label is here to complete the switch.
      case ArgsAre::Values:
        args.push_back(translator.translate_dynamic_text(language, arg));
        break;
    }
  }
  return translator.translate_and_fill(language, m.source, args);
}

std::string pairing_code_from_label(std::string_view label) {
  constexpr std::string_view kPrefix = "配对码 ";
  if (!label.starts_with(kPrefix)) return {};
  std::string code = normalize_code(label.substr(kPrefix.size()));
  // The length is measured after normalizing: 5 or 9 characters give an empty string, and
  // said_peer_label then shows the label unchanged.
  return code.size() >= 6 && code.size() <= 8 ? code : std::string();
}

std::string said_peer_label(const Translator& translator, std::string_view language,
                            std::string_view label) {
  const std::string code = pairing_code_from_label(label);
  if (code.empty()) return std::string(label);
  const std::string args[] = {code};
  return translator.translate_and_fill(language, "配对码 {0}", args);
}

std::string render_message(std::string_view language, const Message& m) {
  return render_message(ui_translator(), language, m);
}

bool reports_failure(const Message& m) {
  // Arguments are not searched, so a device name containing one of these words does not make the
  // message a failure.
  for (std::string_view word : {"失败", "查看日志", "查看历史", "异常停止"}) {
    if (m.source.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace korva::desktop
