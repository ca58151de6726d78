// Decodes every GIF of the built sample project with giflib, independently of the Python decoder that
// the project check uses, so that an encoder fault cannot hide behind a decoder with the same fault.
#include <gif_lib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

TEST(SamplePictures, EveryGifDecodesWithGiflib) {
  const fs::path root = TOLVARIC_SAMPLE_PROJECT;
  ASSERT_TRUE(fs::is_directory(root)) << root << " is not built";
  int decoded = 0;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.path().extension() != ".gif") continue;
    SCOPED_TRACE(entry.path().string());
    int error = 0;
    GifFileType* gif = DGifOpenFileName(entry.path().c_str(), &error);
    ASSERT_NE(gif, nullptr) << GifErrorString(error);
    const int slurped = DGifSlurp(gif);
    EXPECT_EQ(slurped, GIF_OK) << GifErrorString(gif->Error);
    if (slurped == GIF_OK) {
      EXPECT_EQ(gif->ImageCount, 1);
      const SavedImage& image = gif->SavedImages[0];
      EXPECT_EQ(image.ImageDesc.Width, gif->SWidth);
      EXPECT_EQ(image.ImageDesc.Height, gif->SHeight);
      EXPECT_FALSE(image.ImageDesc.Interlace);
      const ColorMapObject* map = image.ImageDesc.ColorMap ? image.ImageDesc.ColorMap : gif->SColorMap;
      ASSERT_NE(map, nullptr);
      const long pixels = static_cast<long>(image.ImageDesc.Width) * image.ImageDesc.Height;
      long outside = 0;
      for (long i = 0; i < pixels; ++i)
        if (image.RasterBits[i] >= map->ColorCount) ++outside;
      EXPECT_EQ(outside, 0) << "pixels index colours beyond the table";
      GraphicsControlBlock control;
      if (DGifSavedExtensionToGCB(gif, 0, &control) == GIF_OK && control.TransparentColor != NO_TRANSPARENT_COLOR) {
        // keys are drawn with see-through corners; the face itself must be opaque
        EXPECT_EQ(image.RasterBits[0], control.TransparentColor);
        const long middle = (image.ImageDesc.Height / 2) * image.ImageDesc.Width + image.ImageDesc.Width / 2;
        EXPECT_NE(image.RasterBits[middle], control.TransparentColor);
      }
    }
    DGifCloseFile(gif, &error);
    ++decoded;
  }
  EXPECT_GE(decoded, 40) << "far fewer GIF pictures than the sample line names";
}

}  // namespace
