#pragma once

#include <vlMipExport.h>

#include <vlImage/MedicalVolume.h>

#include <string>
#include <vector>

class GxRenderedImage;
class GxRendererProjection2D;
class GxRendererVolumeConstrained2D;

// A window (width) and level (centre) through which rendered values become grey levels, in the
// volume's rescaled units, as GxRendererBase::ApplyColourMap takes them: the presets viewers
// offer, and the window measured from a picture when none is chosen.
struct VLMIP_API GxDisplayWindow {
    double width = 1.0;
    double level = 0.0;

    struct Preset {
        const char* name;  // what a command line or a program asks for: "angio"
        const char* label; // what a person reads: "soft tissue"
        double width;
        double level;
    };
    // The CT presets in Hounsfield units, in the order viewers offer them: angio, bone, soft
    // (tissue), lung and full (range).
    static const std::vector<Preset>& presets();
    // The preset of that name, or null.
    static const Preset* findPreset(const std::string& name);

    // The automatic window, from the distribution of a rendered MIP's values: the finite pixels
    // of image columns firstColumn .. lastColumn (clipped to the image), the ones that show the
    // volume. The window runs from the 25th to the 99.5th percentile, each interpolated linearly
    // between neighbouring order statistics: the lowest quarter is mostly rays that meet only air
    // or the background around the body, which go black, and the brightest half percent (dense
    // bone, metal) may saturate, so that vessels and enhancing tissue get the grey levels. Falls
    // back on the whole image when the columns hold no pixel or are not finite, keeps any
    // positive width (below 1 too), widens a window of no width to 1, and gives W 1, L 0 for an image without a finite pixel; measured, when
    // given, tells whether any pixel was measured.
    static GxDisplayWindow automatic(const GxRenderedImage& image, double firstColumn, double lastColumn,
                                     bool* measured = nullptr);
    static constexpr double kLowerPercentile = 25.0;
    static constexpr double kUpperPercentile = 99.5;

    // The columns of image, the picture the renderer drew last, that the volume itself covers
    // (from the outer faces of its outermost voxels; the image is wider, as it holds the volume
    // at every angle), as fractional image columns; not a number without a volume.
    static void findVolumeColumns(GxRendererVolumeConstrained2D& renderer, const GxRenderedImage& image,
                                  double& firstColumn, double& lastColumn);
    // The automatic window over those columns.
    static GxDisplayWindow automatic(GxRendererVolumeConstrained2D& renderer, const GxRenderedImage& image,
                                     bool* measured = nullptr);

    // The automatic window of a volume as its turn shows it, the one viewers and the tool start
    // from: the same percentiles over the projections of kMeasuredAngles (spread over the half
    // turn; the other half shows them mirrored), over the pixels that show the volume. Those are
    // the pixels of the columns its voxel columns land in at that angle, less the background:
    // everything within kBackgroundShare of the measured range above the lowest value, the rays
    // that meet only air, the empty space around a skull-stripped brain or the projection's floor.
    // The angles are projected anew, together in one ProjectAngles pass (the volume is drawn as it
    // is, turning about its slice axis); nothing else is kept. Throws what SetVolume throws for a
    // volume a renderer cannot draw; measured, when given, tells whether any pixel was measured
    // (W 1, L 0 if not).
    static GxDisplayWindow automatic(const com::velorn::imaging::MedicalVolume<unsigned short>& volume,
                                     bool* measured = nullptr);
    // The same over the projections that like makes of its volume with its projection settings
    // (mode, slab, crop box, sampling): a minimum-intensity projection is measured on minima,
    // whose window lies far below a maximum's, and an average on means. The pixels that show the volume are those of the
    // columns the crop box's voxel columns land in, on the rows of its slices; the background
    // (the rays that meet no voxel that counts show the projection's floor or the volume's
    // lowest value, and for a minimum the air) goes as above. like is only read; the
    // maximum without slab or crop box gives the window of automatic(volume). Throws
    // RuntimeException without a volume.
    static GxDisplayWindow automatic(GxRendererProjection2D& like, bool* measured = nullptr);
    static constexpr int kMeasuredAngles[] = {0, 30, 60, 90, 120, 150};
    static constexpr double kBackgroundShare = 0.01;

    // The pixels automatic(like) measures, in no particular order, and the automatic window of
    // such pixels (which it reorders), for callers that judge other windows on the same pixels.
    static std::vector<float> measuredPixels(GxRendererProjection2D& like);
    static GxDisplayWindow automatic(std::vector<float>& pixels, bool* measured = nullptr);

    // The share (0 to 1) of pixels that this window saturates, draws white (the highest grey
    // level of ApplyColourMap); 0 for no pixels. On the pixels automatic measures, the automatic
    // window saturates those from its upper percentile on: half a percent, and any equal to it (a
    // plateau of cortical bone).
    double saturatedShare(const std::vector<float>& pixels) const;
    // A window that saturates more than this share of the pixels that show the volume (a lung
    // window on a full-depth MIP, almost all white) does not suit the picture.
    static constexpr double kLargestSaturatedShare = 0.5;
};
