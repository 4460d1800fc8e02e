// bench_make_table OUT.dbf N [--realistic]: writes the benchmark table, N
// records of
//   NAME C20, CITY C15, AMOUNT N10.2, BORN D8
// with the project's own table code. The records depend only on N (a fixed
// pseudo-random sequence); every 97th record is deleted. Only the header's
// date (today) differs between runs.
//
// NAME holds one of 256 names; with --realistic, one of about 0.316 * N
// distinct names (a first name and a surname made of syllables), each
// drawn about three times, 5% of them in lower case and 5% in upper case.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/error_sink.h"
#include "support/file_handle.h"
#include "dbf/table.h"

namespace {

constexpr const char* kFirst[] = {"Anna",  "Bruno", "Carla", "David", "Elena", "Felix", "Greta", "Hugo",
                                  "Ines",  "Jonas", "Klara", "Lukas", "Maria", "Nils",  "Olga",  "Paul"};
constexpr const char* kLast[] = {"Meyer",  "Schmidt", "Novak",  "Rossi",  "Dubois", "Jansen", "Kowalski", "Silva",
                                 "Larsen", "Horvat",  "Fischer", "Moreau", "Berg",   "Costa",  "Weber",    "Popescu"};
constexpr const char* kCity[] = {"Amsterdam", "Berlin", "Bologna", "Brno",   "Cork",   "Dresden", "Gent",
                                 "Graz",      "Lyon",   "Malmo",   "Porto",  "Riga",   "Tartu",   "Turku",
                                 "Utrecht",   "Zagreb"};

// Surnames of two or three syllables: 32^3 of them, enough for a hundred
// first names to give 3.2 million distinct names.
constexpr const char* kSyllable[] = {"ba", "ber", "cha", "da", "del", "fo", "gar", "ha", "ka", "kin", "la",
                                     "lin", "ma", "mo", "nor", "na", "pe", "ri", "ro", "sa", "sen", "ta",
                                     "ter", "to", "va", "vic", "wa", "wen", "ya", "zo", "ko", "mi"};
constexpr const char* kGiven[] = {
    "Aaron", "Ada",    "Adam",  "Alba",   "Alex",  "Alma",  "Amir",  "Ana",   "Anton", "Ari",   "Ava",   "Axel",
    "Bea",   "Ben",    "Bianca", "Bo",    "Bruno", "Cara",  "Carl",  "Cleo",  "Dan",   "Dara",  "Diego", "Dora",
    "Eda",   "Eli",    "Ella",  "Emil",   "Emma",  "Enzo",  "Eva",   "Ezra",  "Fay",   "Finn",  "Flora", "Gaia",
    "Gil",   "Gina",   "Hana",  "Hans",   "Ida",   "Igor",  "Ines",  "Ira",   "Ivan",  "Jade",  "Jan",   "Joel",
    "Juno",  "Kai",    "Kara",  "Karl",   "Kim",   "Lara",  "Leo",   "Lena",  "Lev",   "Lia",   "Liam",  "Lisa",
    "Luca",  "Lucy",   "Mae",   "Mara",   "Marc",  "Mia",   "Milo",  "Nadia", "Nara",  "Nico",  "Nina",  "Noah",
    "Nora",  "Olaf",   "Olga",  "Omar",   "Otto",  "Paz",   "Pia",   "Quinn", "Rafa",  "Rhea",  "Rita",  "Rosa",
    "Ruth",  "Sami",   "Sara",  "Sven",   "Tara",  "Teo",   "Tess",  "Theo",  "Uma",   "Vera",  "Wim",   "Xena",
    "Yara",  "Yusuf",  "Zara",  "Zoe"};
static_assert(sizeof kGiven / sizeof kGiven[0] == 100, "a hundred first names");

// Distinct name number i: a first name and a surname.
void realistic_name(uint32_t i, char* out, std::size_t size) {
  const char* given = kGiven[i % 100];
  uint32_t s = i / 100;
  char surname[16];
  std::snprintf(surname, sizeof surname, "%s%s%s", kSyllable[s % 32], kSyllable[(s / 32) % 32],
                s >= 1024 ? kSyllable[(s / 1024) % 32] : "");
  surname[0] = static_cast<char>(surname[0] - 'a' + 'A');
  std::snprintf(out, size, "%s %s", given, surname);
}

// A 64-bit linear congruential generator: the same sequence everywhere.
struct Lcg {
  uint64_t state = 0x2251;
  uint32_t next() {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    return static_cast<uint32_t>(state >> 33);
  }
};

}  // namespace

int main(int argc, char** argv) {
  tally::error_sink().set_display_handler(&tally::print_message_to_stderr);
  char* end = nullptr;
  const bool realistic = argc == 4 && std::string(argv[3]) == "--realistic";
  unsigned long long n = argc == 3 || realistic ? std::strtoull(argv[2], &end, 10) : 0;
  if ((argc != 3 && !realistic) || *end != '\0' || n > UINT32_MAX - 1) {
    std::fprintf(stderr, "usage: bench_make_table OUT.dbf RECORDS [--realistic]\n");
    return 2;
  }
  // About three records per distinct name.
  const uint32_t distinct = static_cast<uint32_t>(n * 316 / 1000) + 1;
  tally::FileHandle file;
  if (!file.open(argv[1], "w+b")) return 1;
  tally::Table table(file, 3);
  table.add_field("NAME", 'C', 20);
  table.add_field("CITY", 'C', 15);
  table.add_field("AMOUNT", 'N', 10, 2);
  table.add_field("BORN", 'D', 8);
  if (!table.write_header()) return 1;

  tally::RecordBuffer record(table);
  Lcg rng;
  char text[32];
  for (uint32_t k = 1; k <= n; ++k) {
    uint32_t r = rng.next();
    if (realistic) {
      uint32_t pick = rng.next();
      realistic_name(static_cast<uint32_t>((uint64_t{pick} << 16 ^ rng.next()) % distinct), text, sizeof text);
      const uint32_t form = rng.next() % 20;  // 0: lower case, 1: upper case.
      for (char* c = text; *c; ++c) {
        if (form == 0 && *c >= 'A' && *c <= 'Z') *c = static_cast<char>(*c - 'A' + 'a');
        if (form == 1 && *c >= 'a' && *c <= 'z') *c = static_cast<char>(*c - 'a' + 'A');
      }
    } else {
      std::snprintf(text, sizeof text, "%s %s", kFirst[r & 15], kLast[(r >> 4) & 15]);
    }
    record.set_field(0, text);
    record.set_field(1, kCity[(r >> 8) & 15]);
    uint32_t cents = rng.next() % 10000000;  // 0.00 .. 99999.99
    std::snprintf(text, sizeof text, "%7" PRIu32 ".%02" PRIu32, cents / 100, cents % 100);
    record.set_field(2, text);  // Right-aligned in its 10 characters.
    uint32_t d = rng.next();
    std::snprintf(text, sizeof text, "%04u%02u%02u", 1930 + d % 75, 1 + (d >> 8) % 12, 1 + (d >> 16) % 28);
    record.set_field(3, text);
    if (k % 97 == 0)
      record.mark_deleted();
    else
      record.mark_live();
    if (!table.write_record(record, k)) {
      std::fprintf(stderr, "bench_make_table: cannot write record %" PRIu32 "\n", k);
      return 1;
    }
  }
  table.set_record_count(static_cast<uint32_t>(n));
  if (!table.write_record_count()) {
    std::fprintf(stderr, "bench_make_table: cannot write the record count\n");
    return 1;
  }
  return 0;
}
