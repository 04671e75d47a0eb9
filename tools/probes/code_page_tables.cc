// Writes src/platform/code_page_tables.inc and
// tests/platform/code_page_digests.inc from the dumps of
// code_page_dump.c (one file cp<N>.txt per code page, in the folder given),
// and says where iconv(3)'s page of the same number differs from the
// platform's. Run by tools/probes/code-pages.sh.
//
// Single-byte pages keep their upper 128 bytes whole. Double-byte pages
// keep only the runs where the platform reads a byte or pair unlike iconv.
// Both keep the units that the page's characters, taken back, do not give:
// the platform's nearest letters, and its pick among several sequences of
// one character where it is not the highest. The tables are checked here
// by building the page as our layer does and comparing every conversion.
#include <iconv.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {

const unsigned kPages[] = {874,  1250, 1251, 1252, 1253, 1254, 1255,
                           1256, 1257, 1258, 932,  936,  949,  950};

struct Page {
  unsigned number = 0;
  bool lead[256] = {};
  char16_t no_character = u'?';
  char16_t byte_unit[256] = {};
  std::vector<char16_t> pair_unit = std::vector<char16_t>(0x10000, 0);
  std::vector<std::string> to_page = std::vector<std::string>(0x10000);
  bool double_byte() const { return lead[0x81]; }
};

[[noreturn]] void Fail(const char* what, unsigned page) {
  fprintf(stderr, "code_page_tables: %s (code page %u)\n", what, page);
  exit(1);
}

Page Load(const std::string& folder, unsigned number) {
  Page page;
  page.number = number;
  const std::string path = folder + "/cp" + std::to_string(number) + ".txt";
  FILE* file = fopen(path.c_str(), "r");
  if (file == nullptr) Fail("no dump", number);
  char line[256];
  while (fgets(line, sizeof line, file) != nullptr) {
    char* p = line + (line[0] == 'i' ? 4 : 2);
    if (line[0] == 'i') {
      strtoul(p, &p, 10);
      strtoul(p, &p, 16);
      page.no_character = static_cast<char16_t>(strtoul(p, &p, 16));
    } else if (line[0] == 'b') {
      const unsigned byte = strtoul(p, &p, 16);
      page.lead[byte] = strtoul(p, &p, 10) != 0;
      page.byte_unit[byte] = static_cast<char16_t>(strtoul(p, &p, 16));
    } else if (line[0] == 'p') {
      const unsigned pair = strtoul(p, &p, 16);
      const unsigned unit = strtoul(p, &p, 16);
      // A lead byte before a zero byte is no pair: the zero follows.
      if (strtoul(p, nullptr, 16) != 0 || (pair & 0xFF) == 0) {
        if ((pair & 0xFF) != 0) Fail("a pair read as two units", number);
      }
      page.pair_unit[pair] = static_cast<char16_t>(unit);
    } else if (line[0] == 'u') {
      const unsigned unit = strtoul(p, &p, 16);
      std::string bytes;
      for (char* end;; p = end) {
        const unsigned long byte = strtoul(p, &end, 16);
        if (end == p) break;
        bytes.push_back(static_cast<char>(byte));
      }
      page.to_page[unit] = bytes;
    }
  }
  fclose(file);
  return page;
}

// iconv's reading of one byte or pair; no_character where it has none.
char16_t IconvUnit(iconv_t cd, const char* bytes, size_t length,
                   char16_t no_character) {
  char16_t out[4];
  char* in = const_cast<char*>(bytes);
  char* to = reinterpret_cast<char*>(out);
  size_t in_left = length;
  size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1) ||
      in_left != 0 ||
      iconv(cd, nullptr, nullptr, &to, &out_left) == static_cast<size_t>(-1) ||
      sizeof out - out_left != 2) {
    return no_character;
  }
  return out[0];
}

std::string IconvBytes(iconv_t cd, char16_t unit) {
  char out[8];
  char* in = reinterpret_cast<char*>(&unit);
  char* to = out;
  size_t in_left = 2;
  size_t out_left = sizeof out;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  if (iconv(cd, &in, &in_left, &to, &out_left) == static_cast<size_t>(-1) ||
      iconv(cd, nullptr, nullptr, &to, &out_left) == static_cast<size_t>(-1)) {
    return "";
  }
  return std::string(out, sizeof out - out_left);
}

struct SequenceRun {
  unsigned first;
  unsigned unit;
  unsigned count;
};

struct UnitRun {
  unsigned first;
  std::string text;
};

// The bytes of a sequence: one byte below 0x100, else a pair.
std::string SequenceBytes(unsigned sequence) {
  if (sequence < 0x100) return std::string(1, static_cast<char>(sequence));
  return std::string{static_cast<char>(sequence >> 8),
                     static_cast<char>(sequence & 0xFF)};
}

// What our layer builds from iconv and the runs: every sequence's unit,
// and every unit's bytes.
struct Built {
  char16_t byte_unit[256] = {};
  std::vector<char16_t> pair_unit = std::vector<char16_t>(0x10000, 0);
  std::vector<std::string> to_page = std::vector<std::string>(0x10000, "?");
};

// The units that reading the page gives, each with the highest sequence
// that gives it: what taking the characters back does without a table.
// A pair that reads as the page's stand-in for no character is taken for
// one that names none; the stand-in itself is the platform's.
void Invert(const Page& page, const std::vector<bool>& valid, Built* built) {
  for (unsigned b = 0; b < 256; ++b) {
    if (!page.lead[b]) built->to_page[built->byte_unit[b]] = SequenceBytes(b);
  }
  for (unsigned pair = 0x100; pair < 0x10000; ++pair) {
    if (valid[pair]) {
      built->to_page[built->pair_unit[pair]] = SequenceBytes(pair);
    }
  }
  built->to_page[page.no_character] = page.to_page[page.no_character];
}

// A C string literal's text: printable ASCII as it is, other bytes in
// octal (three digits, so that no digit after one is taken into it), and
// "?" escaped where "??" would begin a trigraph.
void Escape(const std::string& text, std::string* out) {
  char previous = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const unsigned char byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      *out += '\\';
      *out += c;
    } else if (c == '?' && previous == '?' && i + 1 < text.size() &&
               strchr("=/'()!<>-", text[i + 1]) != nullptr) {
      *out += "\\?";
    } else if (byte >= 0x20 && byte < 0x7F) {
      *out += c;
    } else {
      char octal[8];
      snprintf(octal, sizeof octal, "\\%03o", byte);
      *out += octal;
    }
    previous = c;
  }
}

// FNV-1a over every conversion of the page, as the test computes it.
uint64_t Digest(const Page& page) {
  uint64_t h = 14695981039346656037ull;
  const auto add = [&h](unsigned char byte) {
    h = (h ^ byte) * 1099511628211ull;
  };
  const auto add_unit = [&](char16_t unit) {
    add(unit & 0xFF);
    add(unit >> 8);
  };
  for (unsigned b = 0; b < 256; ++b) {
    add_unit(page.lead[b] ? page.no_character : page.byte_unit[b]);
  }
  for (unsigned lead = 0; lead < 256; ++lead) {
    if (!page.lead[lead]) continue;
    for (unsigned second = 1; second < 256; ++second) {
      add_unit(page.pair_unit[lead << 8 | second]);
    }
  }
  for (unsigned unit = 0; unit < 0x10000; ++unit) {
    add(static_cast<unsigned char>(page.to_page[unit].size()));
    for (char c : page.to_page[unit]) add(static_cast<unsigned char>(c));
  }
  return h;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    fprintf(stderr, "usage: %s DUMPS TABLES.inc DIGESTS.inc\n", argv[0]);
    return 2;
  }
  std::string tables =
      "// Generated by tools/probes/code-pages.sh from the platform's own\n"
      "// conversions, measured under Wine: do not edit. For each ANSI code\n"
      "// page (see text_encoding-posix.cc):\n"
      "//  kHigh<N>    single-byte pages: the bytes 0x80 to 0xFF in UTF-16;\n"
      "//  kOwn<N>     double-byte pages: where the platform reads a byte or\n"
      "//              pair unlike iconv(3)'s page of the same number, as "
      "runs\n"
      "//              {first byte or pair, its unit, count}, both counting "
      "up;\n"
      "//  kToPage<N>  UTF-16 to the page where taking the page's characters\n"
      "//              back does not give it (the platform's nearest letters;\n"
      "//              of the byte sequences of one character, its pick where\n"
      "//              not the highest): runs {first unit, the text of it and\n"
      "//              of the units after it, one character each}.\n";
  std::string rows = "const CodePageData kCodePageData[] = {\n";
  std::string digests =
      "// Generated by tools/probes/code-pages.sh: a digest of every\n"
      "// conversion of each code page as the platform makes it (see\n"
      "// text_encoding_test.cc). {code page, digest}\n";
  for (const unsigned number : kPages) {
    const Page page = Load(argv[1], number);
    const std::string n = std::to_string(number);
    Built built;
    std::vector<bool> valid(0x10000, false);
    std::vector<SequenceRun> own;
    unsigned iconv_reads_otherwise = 0;
    if (!page.double_byte()) {
      for (unsigned b = 0; b < 256; ++b) built.byte_unit[b] = page.byte_unit[b];
      tables += "const char16_t kHigh" + n + "[128] = {\n";
      for (unsigned b = 0x80; b < 0x100; ++b) {
        char unit[16];
        snprintf(unit, sizeof unit, "0x%04X,%s", page.byte_unit[b],
                 b % 8 == 7 ? "\n" : " ");
        tables += unit;
      }
      tables += "};\n";
      const std::string name = "CP" + n;
      iconv_t cd = iconv_open("UTF-16LE", name.c_str());
      if (cd == reinterpret_cast<iconv_t>(-1)) Fail("no iconv", number);
      for (unsigned b = 0x80; b < 0x100; ++b) {
        const char byte = static_cast<char>(b);
        iconv_reads_otherwise +=
            IconvUnit(cd, &byte, 1, page.no_character) != page.byte_unit[b];
      }
      iconv_close(cd);
    } else {
      const std::string name = "CP" + n;
      iconv_t cd = iconv_open("UTF-16LE", name.c_str());
      if (cd == reinterpret_cast<iconv_t>(-1)) Fail("no iconv", number);
      // Every sequence: iconv's reading, then the platform's where it
      // differs.
      std::vector<unsigned> sequences;
      for (unsigned b = 0; b < 256; ++b) {
        if (page.lead[b]) {
          built.byte_unit[b] = page.no_character;
          continue;
        }
        const char byte = static_cast<char>(b);
        built.byte_unit[b] =
            b < 0x80 ? b : IconvUnit(cd, &byte, 1, page.no_character);
        sequences.push_back(b);
      }
      for (unsigned lead = 0; lead < 256; ++lead) {
        if (!page.lead[lead]) continue;
        for (unsigned second = 1; second < 256; ++second) {
          const unsigned pair = lead << 8 | second;
          const std::string bytes = SequenceBytes(pair);
          built.pair_unit[pair] =
              IconvUnit(cd, bytes.data(), 2, page.no_character);
          valid[pair] = built.pair_unit[pair] != page.no_character;
          sequences.push_back(pair);
        }
      }
      iconv_close(cd);
      for (const unsigned sequence : sequences) {
        char16_t& ours = sequence < 0x100 ? built.byte_unit[sequence]
                                          : built.pair_unit[sequence];
        const char16_t platforms = sequence < 0x100 ? page.byte_unit[sequence]
                                                    : page.pair_unit[sequence];
        if (ours == platforms) continue;
        ++iconv_reads_otherwise;
        ours = platforms;
        if (sequence >= 0x100) valid[sequence] = platforms != page.no_character;
        if (!own.empty() && own.back().first + own.back().count == sequence &&
            own.back().unit + own.back().count == platforms) {
          ++own.back().count;
        } else {
          own.push_back({sequence, platforms, 1});
        }
      }
      tables += "const SequenceRun kOwn" + n + "[] = {\n";
      for (const SequenceRun& run : own) {
        char row[64];
        snprintf(row, sizeof row, "    {0x%X, 0x%04X, %u},\n", run.first,
                 run.unit, run.count);
        tables += row;
      }
      tables += "};\n";
    }

    // UTF-16 to the page: the inversion, then the runs where the platform
    // differs from it. A run goes on over a short stretch of units that the
    // inversion already gives, when that costs less than a new run.
    Invert(page, valid, &built);
    std::vector<unsigned> differing;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
      if (built.to_page[unit] != page.to_page[unit]) differing.push_back(unit);
    }
    std::vector<UnitRun> runs;
    for (size_t i = 0; i < differing.size(); ++i) {
      const unsigned unit = differing[i];
      if (!runs.empty()) {
        UnitRun& last = runs.back();
        unsigned next = last.first;
        for (size_t k = 0; k < last.text.size();) {
          k += page.lead[static_cast<unsigned char>(last.text[k])] ? 2 : 1;
          ++next;
        }
        std::string gap;
        bool zero = false;
        for (unsigned u = next; u < unit; ++u) {
          gap += page.to_page[u];
          zero = zero || page.to_page[u].find('\0') != std::string::npos;
        }
        if (!zero && gap.size() <= 8) {
          last.text += gap + page.to_page[unit];
          continue;
        }
      }
      runs.push_back({unit, page.to_page[unit]});
    }
    for (const UnitRun& run : runs) {
      unsigned unit = run.first;
      for (size_t k = 0; k < run.text.size(); ++unit) {
        const size_t length =
            page.lead[static_cast<unsigned char>(run.text[k])] ? 2 : 1;
        built.to_page[unit] = run.text.substr(k, length);
        k += length;
      }
    }
    tables += "const UnitRun kToPage" + n + "[] = {\n";
    for (const UnitRun& run : runs) {
      char first[32];
      snprintf(first, sizeof first, "    {0x%04X, \"", run.first);
      tables += first;
      Escape(run.text, &tables);
      tables += "\"},\n";
    }
    tables += "};\n";

    // Our build of the page must convert exactly as the platform does.
    Page ours = page;
    for (unsigned b = 0; b < 256; ++b) ours.byte_unit[b] = built.byte_unit[b];
    ours.pair_unit = built.pair_unit;
    ours.to_page = built.to_page;
    const uint64_t digest = Digest(page);
    if (Digest(ours) != digest) Fail("the tables do not give the page", number);

    char row[160];
    snprintf(row, sizeof row,
             "    {%u, %s, %s, %s, kToPage%u, sizeof kToPage%u / sizeof "
             "*kToPage%u},\n",
             number, page.double_byte() ? "nullptr" : ("kHigh" + n).c_str(),
             page.double_byte() ? ("kOwn" + n).c_str() : "nullptr",
             page.double_byte()
                 ? ("sizeof kOwn" + n + " / sizeof *kOwn" + n).c_str()
                 : "0",
             number, number, number);
    rows += row;
    char digest_row[64];
    snprintf(digest_row, sizeof digest_row, "{%u, 0x%016llXull},\n", number,
             static_cast<unsigned long long>(digest));
    digests += digest_row;

    // Where iconv's page differs from the platform's, for the record.
    const std::string name = "CP" + n;
    iconv_t from = iconv_open(name.c_str(), "UTF-16LE");
    unsigned nearest = 0, otherwise = 0;
    for (unsigned unit = 0; unit < 0x10000; ++unit) {
      if (unit >= 0xD800 && unit < 0xE000) continue;
      std::string theirs = IconvBytes(from, static_cast<char16_t>(unit));
      if (theirs.empty()) theirs = "?";
      if (theirs == page.to_page[unit]) continue;
      if (theirs == "?") {
        ++nearest;
      } else {
        ++otherwise;
      }
    }
    iconv_close(from);
    printf(
        "%-5u iconv reads %u byte(s) or pair(s) otherwise; to the page it "
        "lacks %u nearest letter(s) and gives %u unit(s) other bytes; "
        "kept: %zu run(s) read, %zu run(s) to the page\n",
        number, iconv_reads_otherwise, nearest, otherwise, own.size(),
        runs.size());
  }
  rows += "};\n";
  FILE* out = fopen(argv[2], "w");
  fputs((tables + rows).c_str(), out);
  fclose(out);
  out = fopen(argv[3], "w");
  fputs(digests.c_str(), out);
  fclose(out);
  return 0;
}
