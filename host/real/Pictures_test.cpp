/*
 * Builds small bitmaps, GIFs and metafiles byte by byte, writes them to a temporary folder and
 * checks what LoadPictureFile makes of them. Little-endian helpers feed the three picture
 * builders, and a table pairs each byte string with the format and size it must give, or with
 * failure 481. Two further tests cover paths that are no regular files and the file test
 * IsNormalFile.
 */
#include "host/real/Pictures.h"

#include <gtest/gtest.h>

#include "tests/support/Fifo.h"
#include "tests/support/TempOrdner.h"

namespace tolvaric::host::real {
namespace {

using tolvaric::testing::MacheFifo;
using tolvaric::testing::OhneWartenAuf;
using tolvaric::testing::TempOrdner;

std::string Le16(int v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)};
}
// Takes 64 bits so that 0x9AC6CDD7, which exceeds a 32-bit int, arrives unchanged. A negative
// value comes out in two's complement, -3 as FD FF FF FF.
std::string Le32(int64_t v) {
  return Le16(static_cast<int>(v & 0xFFFF)) + Le16(static_cast<int>((v >> 16) & 0xFFFF));
}

// A 24-bit bitmap; `pixel_bytes` < 0: as many as its rows need.
std::string Bmp(int breite, int hoehe, int pixel_bytes = -1) {
  // Bitmap rows are padded to a multiple of 4 bytes: width 2 needs 6 bytes and takes 8, so three
  // rows take 24 and the case with 23 lacks a single byte.
  int zeile = (breite * 3 + 3) / 4 * 4;
  int hoehe_betrag = hoehe < 0 ? -hoehe : hoehe;
  if (pixel_bytes < 0) pixel_bytes = zeile * hoehe_betrag;
  return "BM" + Le32(54 + pixel_bytes) + Le32(0) + Le32(54) + Le32(40) + Le32(breite) + Le32(hoehe) +
         Le16(1) + Le16(24) + std::string(24, '\0') + std::string(static_cast<size_t>(pixel_bytes), '\x7f');
}

// A GIF of one colour and one image with complete data blocks and trailer.
std::string Gif(const char* kennung, int breite, int hoehe) {
  // The explicit lengths keep the zero bytes, at which a plain literal would end. The whole GIF
  // has 35 bytes, so a cut to 34 loses just the trailer and one to 28 ends inside the image
  // descriptor.
  return std::string(kennung) + Le16(breite) + Le16(hoehe) + std::string("\x80\0\0\0\0\0\xff\xff\xff", 9) +
         "," + Le16(0) + Le16(0) + Le16(breite) + Le16(hoehe) + std::string("\0\x02\x02\x44\x01\0;", 7);
}

// The expected size is in pixels at 96 per inch: 1440 units at 1440 units per inch give 96, and
// 720 units give 48.
std::string PlatzierbaresWmf(int rechts, int unten, int zoll) {
  return Le32(0x9AC6CDD7) + Le16(0) + Le16(0) + Le16(0) + Le16(rechts) + Le16(unten) + Le16(zoll) + Le32(0) +
         Le16(0) + std::string(18, '\0');
}

TEST(PicturesTest, PicturesAreCheckedByTheirContent) {
  TempOrdner ordner;
  struct Fall {
    const char* datei;
    std::string bytes;
    const char* format;  // "" for an invalid picture
    int breite, hoehe;
  } faelle[] = {
      {"a.bmp", Bmp(2, -3), "bmp", 2, 3},  // top-down bitmap
      {"b.bmp", Bmp(0, 3), "", 0, 0},
      {"kurz.bmp", "BM" + Le32(70), "", 0, 0},
      {"riesig.bmp", Bmp(60000, 60000, 16), "", 0, 0},  // 70 bytes that claim 3.6e9 pixels
      {"ohne_pixel.bmp", Bmp(2, 3, 0), "", 0, 0},
      {"letzte_zeile_fehlt.bmp", Bmp(2, 3, 23), "", 0, 0},
      {"zu_breit.bmp", Bmp(16385, 1), "", 0, 0},
      {"a.gif", Gif("GIF89a", 5, 4), "gif", 5, 4},
      {"b.gif", Gif("GIF87a", 7, 1), "gif", 7, 1},
      {"c.gif", "GIF88a" + Le16(7) + Le16(1), "", 0, 0},
      {"abgeschnitten.gif", Gif("GIF89a", 5, 4).substr(0, 28), "", 0, 0},
      {"ohne_ende.gif", Gif("GIF89a", 5, 4).substr(0, 34), "", 0, 0},
      {"nur_kopf.gif", "GIF89a" + Le16(5) + Le16(4) + std::string(8, '\0'), "", 0, 0},
      {"ohne_bild.gif", "GIF89a" + Le16(5) + Le16(4) + std::string("\0\0\0;", 4), "", 0, 0},
      {"a.wmf", PlatzierbaresWmf(1440, 720, 1440), "wmf", 96, 48},
      {"b.wmf", Le16(1) + Le16(9) + Le16(0x300) + std::string(12, '\0'), "wmf", 0, 0},
      {"text.gif", "hello, this is no picture at all", "", 0, 0},
      {"leer.bmp", "", "", 0, 0},
  };
  for (const auto& f : faelle) {
    SCOPED_TRACE(f.datei);
    std::string pfad = ordner.Schreibe(f.datei, f.bytes);
    if (*f.format == '\0') {
      try {
        LoadPictureFile(pfad);
        ADD_FAILURE() << "loaded";
      } catch (const Fehler& e) {
        EXPECT_EQ(e.Nummer, 481);
      }
      continue;
    }
    Picture p = LoadPictureFile(pfad);
    EXPECT_EQ(p.format, f.format);
    EXPECT_EQ(p.width, f.breite);
    EXPECT_EQ(p.height, f.hoehe);
    EXPECT_EQ(p.path, pfad);
  }
  try {
    LoadPictureFile(ordner.str() + "/fehlt.gif");
    ADD_FAILURE();
  } catch (const Fehler& e) {
    EXPECT_EQ(e.Nummer, 53);
  }
}

TEST(PicturesTest, WhatIsNoRegularFileIsNoPicture) {
  TempOrdner ordner;
  std::string fifo = ordner.str() + "/Tolvaric_1280.bmp";
  MacheFifo(fifo);
  std::filesystem::create_directory(ordner.pfad() / "ordner.gif");
  for (const std::string& pfad : {fifo, ordner.str() + "/ordner.gif"}) {
    SCOPED_TRACE(pfad);
    // Opening a FIFO for reading normally waits for a writer, so the load runs inside
    // OhneWartenAuf, in the folder case too.
    OhneWartenAuf(fifo, [&] {
      try {
        LoadPictureFile(pfad);
        ADD_FAILURE() << "loaded";
      } catch (const Fehler& e) {
        EXPECT_EQ(e.Nummer, 481);
      }
    });
  }
}

TEST(PicturesTest, NormalFilesOnly) {
  TempOrdner ordner;
  ordner.Schreibe("da.ini", "x");
  ordner.Schreibe(".versteckt.ini", "x");
  // Writing ordner/x also creates the folder itself, which has to exist for the folder check
  // below.
  ordner.Schreibe("ordner/x", "x");
  EXPECT_TRUE(IsNormalFile(ordner.str() + "/da.ini"));
  EXPECT_FALSE(IsNormalFile(ordner.str() + "/.versteckt.ini"));
  EXPECT_FALSE(IsNormalFile(ordner.str() + "/ordner"));
  EXPECT_FALSE(IsNormalFile(ordner.str() + "/fehlt.ini"));
}

}  // namespace
}  // namespace tolvaric::host::real
