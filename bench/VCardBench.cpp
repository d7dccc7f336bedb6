// The vCard codec: reading 5 MiB of cards (the largest text an import
// takes), in version 3.0 as the desktop's address books write it and in
// version 2.1 with quoted-printable text as older phones do; and writing
// 100 cards, an export's largest, with and without a 20 KB photo each.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "Platform/Contacts/VCard.hpp"

namespace {

using namespace platform::contacts;

// Generates its own input from a running index, so the same index gives the same text in each run.
// card30 and card21 each build one card, fiveMiB strings such cards together, and parse times
// parseVCards over the result. The writing benchmark parses its 100 cards once before the timed
// loop, then times writeVCards alone on them.
constexpr std::size_t importLimit = 5 * 1024 * 1024;

std::string base64Photo(std::size_t octets) {
  static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  // Dividing first rounds down to whole groups of three octets, so the length is a multiple of 4
  // and needs no padding: 3000 octets give 4000 characters. As 37 is odd, the index runs through
  // all 64 letters before it repeats, starting 11, 48, 21.
  for (std::size_t i = 0; i < octets / 3 * 4; ++i) text += alphabet[(i * 37 + 11) % 64];
  return text;
}

std::string card30(int index, bool photo) {
  const auto n = std::to_string(index);
  // The index varies the lengths and values a little. The day is 1 + index % 9, so it stays one
  // digit after the fixed zero: index 8 gives 09, index 9 gives 01. In NOTE's second line the
  // first space marks the fold and the second belongs to the text.
  std::string card =
      "BEGIN:VCARD\r\nVERSION:3.0\r\nUID:" + n + "-4f1c-9a2e-contact\r\n"
      "FN:Jürgen Müller-Lüdenscheidt " + n + "\r\n"
      "N:Müller-Lüdenscheidt;Jürgen;Karl;Dr.;" + n + "\r\n"
      "NICKNAME:Jürgi\r\nORG:Beispiel GmbH;Entwicklung\r\nTITLE:Leiter\\, Forschung\r\n"
      "TEL;TYPE=CELL,VOICE:+49 170 555 " + n + "\r\n"
      "TEL;TYPE=WORK,FAX:+49 30 555 " + n + "\r\n"
      "EMAIL;TYPE=INTERNET,HOME:juergen." + n + "@example.org\r\n"
      "item1.EMAIL;TYPE=INTERNET:work." + n + "@example.com\r\nitem1.X-ABLABEL:Büro\r\n"
      "ADR;TYPE=HOME:;;Hauptstraße 1\\, Hinterhaus;Köln;NRW;50667;Deutschland\r\n"
      "BDAY:1970-01-0" + std::to_string(1 + index % 9) + "\r\n"
      "URL:https://example.org/people/" + n + "\r\n"
      "NOTE:Eine längere Notiz über mehrere Zeilen\\nmit Umlauten äöü und Zeichen wie €\r\n"
      "  und 😀\\, die beim Falten nicht zerteilt werden dürfen.\r\n"
      "X-EVOLUTION-FILE-AS:Müller-Lüdenscheidt\\, Jürgen\r\n";
  if (photo) {
    const auto value = base64Photo(3000);
    card += "PHOTO;ENCODING=b;TYPE=JPEG:";
    // Folds the value: each piece after the first starts on a new line with one space, which makes
    // 75 characters. 4000 characters give 54 full pieces and a last one of 4.
    for (std::size_t i = 0; i < value.size(); i += 74) card += (i == 0 ? "" : "\r\n ") + value.substr(i, 74);
    card += "\r\n";
  }
  return card + "END:VCARD\r\n";
}

std::string card21(int index) {
  const auto n = std::to_string(index);
  // Mixes two charsets, so ü arrives as =C3=BC in N but as =FC in FN. NOTE holds an encoded line
  // break (=0D=0A) and two soft breaks, where a trailing = joins the next line; the space before
  // "und" is text.
  return "BEGIN:VCARD\r\nVERSION:2.1\r\n"
         "N;CHARSET=UTF-8;ENCODING=QUOTED-PRINTABLE:M=C3=BCller;J=C3=BCrgen;;;" + n + "\r\n"
         "FN;CHARSET=ISO-8859-1;ENCODING=QUOTED-PRINTABLE:J=FCrgen M=FCller " + n + "\r\n"
         "TEL;CELL;PREF:+49 170 555 " + n + "\r\nTEL;HOME;VOICE:+49 221 555 " + n + "\r\n"
         "EMAIL;INTERNET:j" + n + "@example.org\r\n"
         "NOTE;ENCODING=QUOTED-PRINTABLE;CHARSET=UTF-8:Erste Zeile=0D=0Azweite Zeile mit =C3=A4=C3=B6=\r\n"
         "=C3=BC und noch etwas Text, der weitergeht=\r\n und endet.\r\n"
         "ADR;HOME;ENCODING=QUOTED-PRINTABLE:;;Hauptstra=C3=9Fe 1;K=C3=B6ln;;50667;Deutschland\r\n"
         "END:VCARD\r\n";
}

/// Cards of `make` up to 5 MiB.
template <class Make>
std::string fiveMiB(Make make) {
  std::string text;
  for (int index = 0;; ++index) {
    auto card = make(index);
    // Checked before appending, so the text ends with a whole card and may reach the limit exactly
    // but not pass it. This is the loop's only exit, so `make` must not keep returning empty text.
    if (text.size() + card.size() > importLimit) return text;
    text += card;
  }
}

void parse(benchmark::State& state, const std::string& text) {
  std::size_t cards = 0;
  for (auto _ : state) {
    auto parsed = parseVCards(text);
    cards = parsed.size();
    // Keeps the compiler from dropping a result that is otherwise used only for its size.
    benchmark::DoNotOptimize(parsed.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["cards"] = static_cast<double>(cards);
}

void BM_Parse5MiBVersion30(benchmark::State& state) {
  // Static, because the library may call this function several times while it settles the
  // iteration count; the text is built only once. Cards 0, 10, 20 and so on carry a photo.
  static const std::string text = fiveMiB([](int index) { return card30(index, index % 10 == 0); });
  parse(state, text);
}
BENCHMARK(BM_Parse5MiBVersion30)->Unit(benchmark::kMillisecond);

void BM_Parse5MiBVersion21QuotedPrintable(benchmark::State& state) {
  static const std::string text = fiveMiB(card21);
  parse(state, text);
}
BENCHMARK(BM_Parse5MiBVersion21QuotedPrintable)->Unit(benchmark::kMillisecond);

void BM_Write100Cards(benchmark::State& state) {
  const bool photos = state.range(0) != 0;
  std::string text;
  // Cards are made without photos in both variants, so the two runs differ only in what is added
  // below.
  for (int index = 0; index < 100; ++index) text += card30(index, false);
  auto cards = parseVCards(text);
  if (photos) {
    for (auto& card : cards) {
      VCardProperty photo;
      photo.name = "PHOTO";
      // The assignment comes first because the three writes after it go through the value it sets.
      // Each photo is 20,480 octets, about 2 MB over the 100 cards.
      photo.binary = std::vector<std::uint8_t>(20 * 1024, 0x5A);
      (*photo.binary)[0] = 0xFF;
      (*photo.binary)[1] = 0xD8;
      (*photo.binary)[2] = 0xFF;
      card.properties.push_back(std::move(photo));
    }
  }
  std::size_t octets = 0;
  for (auto _ : state) {
    auto written = writeVCards(cards);
    octets = written.size();
    benchmark::DoNotOptimize(written.data());
  }
  // Throughput counts the text written, not the cards' size in memory, taking the last round's
  // length for every round.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * octets));
  state.counters["octets"] = static_cast<double>(octets);
}
BENCHMARK(BM_Write100Cards)->Arg(0)->Arg(1)->ArgNames({"photos"})->Unit(benchmark::kMicrosecond);

}  // namespace
