#include "hooks/notifier.hpp"

#include <ostream>
#include <type_traits>
#include <vector>

#include <fmt/core.h>

#include "common/text.hpp"

namespace lumvar {

std::string short_name(std::string_view path) {
  // Walk the components the way a path library does: empty and "." parts are
  // not names; a final ".." or no name at all keeps the whole path.
  std::string_view last;
  std::string_view rest = path;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (part.empty() || part == ".") continue;
    last = part;
  }
  if (last.empty() || last == ".." || !text::is_valid_utf8(last)) return escape_controls(path);
  return escape_controls(last);
}

std::string escape_controls(std::string_view text) {
  // Composed (NFC), so that a name that arrived decomposed draws its
  // letters whole; the file on disk keeps its bytes.
  const std::string valid = text::to_nfc(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size(); ++i) {
    const auto byte = static_cast<unsigned char>(valid[i]);
    // C1 controls U+0080..U+009F are the two bytes C2 80..C2 9F.
    const bool c1 = byte == 0xC2 && i + 1 < valid.size() && static_cast<unsigned char>(valid[i + 1]) <= 0x9F &&
                    static_cast<unsigned char>(valid[i + 1]) >= 0x80;
    if (byte < 0x20 || byte == 0x7F) {
      out += fmt::format("\\x{:02x}", byte);
    } else if (c1) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(valid[++i]));
    } else {
      out += valid[i];
    }
  }
  return out;
}

std::string shown_address(const ftp::EventMeta& meta) {
  return meta.client_address.empty() ? std::string(kUnknownAddress) : meta.client_address;
}

void UiNotifier::connection_opened(const std::string& client_address) {
  tx.send(UiEvent::log(fmt::format("GELEN BAĞLANTI: {}", client_address), ActivityKind::Connection));
}

void UiNotifier::receive_presence_event(ftp::PresenceEvent event, const ftp::EventMeta& meta) {
  const std::string address = shown_address(meta);
  // The name is what the client typed: valid UTF-8 and no control characters.
  const std::string name = escape_controls(meta.username);
  if (event == ftp::PresenceEvent::LoggedIn) {
    tx.send(UiEvent::log(fmt::format("BAĞLANDI: {} ({})", name, address), ActivityKind::Connection));
  } else {
    tx.send(UiEvent::log(fmt::format("ÇIKIŞ: {} ({})", name, address)));
  }
}

void UiNotifier::receive_data_event(const ftp::DataEvent& event, const ftp::EventMeta& meta) {
  namespace de = ftp::data_event;
  const std::string address = shown_address(meta);
  UiEvent line = std::visit(
      [&](const auto& e) -> UiEvent {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, de::Got>) {
          return UiEvent::log(fmt::format("İNDİRİLDİ: {} | {} | {} bayt", short_name(e.path), address, e.bytes),
                              ActivityKind::Download);
        } else if constexpr (std::is_same_v<E, de::Put>) {
          return UiEvent::log(fmt::format("YÜKLENDİ: {} | {} | {} bayt", short_name(e.path), address, e.bytes),
                              ActivityKind::Upload);
        } else if constexpr (std::is_same_v<E, de::PutCut>) {
          // The file keeps what arrived before the upload failed.
          return UiEvent::log(fmt::format("YÜKLEME YARIM KALDI: {} | {} | {} bayt", short_name(e.path), address, e.bytes),
                              ActivityKind::Error);
        } else if constexpr (std::is_same_v<E, de::Deleted>) {
          return UiEvent::log(fmt::format("SİLİNDİ: {} | {}", short_name(e.path), address));
        } else if constexpr (std::is_same_v<E, de::MadeDir>) {
          return UiEvent::log(fmt::format("KLASÖR OLUŞTU: {} | {}", short_name(e.path), address));
        } else if constexpr (std::is_same_v<E, de::RemovedDir>) {
          return UiEvent::log(fmt::format("KLASÖR SİLİNDİ: {} | {}", short_name(e.path), address));
        } else {
          static_assert(std::is_same_v<E, de::Renamed>);
          return UiEvent::log(fmt::format("YENİ AD: {} -> {} | {}", short_name(e.from), short_name(e.to), address));
        }
      },
      event);
  tx.send(std::move(line));
}

std::ostream& operator<<(std::ostream& os, const UiNotifier&) { return os << "UiNotifier { tx: UiEventSender }"; }

}  // namespace lumvar
