// The manifest compiled into the program, read back through generated_manifest() as the
// shell receives it at start-up.
#include "kaldo/shell/manifest.h"

#include <brotli/decode.h>
#include <gtest/gtest.h>
#include <png.h>

#include <string>
#include <vector>

#include "tool_support.h"

namespace kaldo::shell {
namespace {

// Checks the manifest returned by generated_manifest() field by field against literal values,
// build-time macros and files on disk. manifest() loads it once into a function-local static and
// hands the same object to the tests. A failed load is recorded as a test failure and leaves a
// default-constructed Manifest, so later tests still have an object to read. The helpers reach
// their expected values by a separate route: brotli_decode() unpacks the embedded page,
// reference_rgba() decodes the icon file, and identifier_for() derives the identifier from the
// base domain.
const Manifest& manifest() {
    static const Manifest loaded = [] {
        auto result = generated_manifest();
        EXPECT_TRUE(result.has_value()) << (result ? "" : result.error());
        return result ? *result : Manifest{};
    }();
    return loaded;
}

std::string brotli_decode(std::span<const std::uint8_t> compressed) {
    std::string out;
    BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
    std::size_t available_in = compressed.size();
    const std::uint8_t* next_in = compressed.data();
    // Starting from "needs more output" lets the loop run at least once. The whole input is handed
    // over up front, so a cut-off stream ends the loop with "needs more input" and fails the
    // success check below.
    BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
    while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
        std::uint8_t buffer[16384];
        std::size_t available_out = sizeof buffer;
        std::uint8_t* next_out = buffer;
        result = BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
        // available_out is the room left in the buffer, so the difference is what this pass wrote.
        // The append also runs on the final pass, which would otherwise lose the tail of the page.
        out.append(reinterpret_cast<const char*>(buffer), sizeof buffer - available_out);
    }
    EXPECT_EQ(result, BROTLI_DECODER_RESULT_SUCCESS);
    EXPECT_EQ(available_in, 0u) << "bytes after the end of the brotli stream";
    BrotliDecoderDestroyInstance(state);
    return out;
}

// The committed icon decoded through libpng's other interface, as a second opinion.
std::vector<std::uint8_t> reference_rgba(const std::string& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
    // The format has to be set before PNG_IMAGE_SIZE, which works out the buffer size from it:
    // four bytes a pixel for RGBA.
    image.format = PNG_FORMAT_RGBA;
    std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 makes libpng pack the rows without padding, which is the layout the
    // embedded icon is compared with.
    EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    return pixels;
}

// Takes labels off the right-hand end until none is left. "a.b.c" adds "c." and leaves "a.b", then
// adds "b." and "a.", giving "c.b.a.desktop". An empty domain gives just "desktop".
std::string identifier_for(std::string base_domain) {
    std::string identifier;
    while (!base_domain.empty()) {
        const auto dot = base_domain.rfind('.');
        identifier += (dot == std::string::npos ? base_domain : base_domain.substr(dot + 1)) + ".";
        base_domain = dot == std::string::npos ? "" : base_domain.substr(0, dot);
    }
    return identifier + "desktop";
}

TEST(GeneratedManifest, CarriesTheApplicationsIdentity) {
    EXPECT_EQ(manifest().product_name, "KALDO");
    EXPECT_EQ(manifest().version, (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(manifest().identifier, KALDO_TEST_IDENTIFIER);
    // The second comparison ties the two build settings together: changing the base domain without
    // the identifier fails here.
    EXPECT_EQ(manifest().identifier, identifier_for(KALDO_TEST_BASE_DOMAIN));
}

TEST(IdentifierRule, ReversesTheBaseDomainLabels) {
    EXPECT_EQ(identifier_for("alpha.beta"), "beta.alpha.desktop");
    EXPECT_EQ(identifier_for("kaldo.app"), "app.kaldo.desktop");
    EXPECT_EQ(identifier_for("a.b.c"), "c.b.a.desktop");
}

TEST(GeneratedManifest, FillsThePackageRecord) {
    const auto& package = manifest().package;
    EXPECT_EQ(package.name, "KALDO");
    EXPECT_EQ(package.version, (SemVer{0, 1, 0, "", ""}));
    EXPECT_EQ(package.authors, "Brelvane");
    EXPECT_EQ(package.description, "KALDO Desktop - wrapper natif du site web KALDO (Brelvane)");
    EXPECT_EQ(package.package_name, "kaldo-desktop");
}

TEST(GeneratedManifest, ServesPagesAsTheyAreWithTheGlobalInterface) {
    const auto& security = manifest().security;
    EXPECT_FALSE(security.content_security_policy.has_value());
    EXPECT_TRUE(security.global_script_interface);
    EXPECT_FALSE(security.freeze_prototype);
    EXPECT_FALSE(security.isolation);
    EXPECT_FALSE(security.local_file_protocol);
    EXPECT_TRUE(security.extra_headers.empty());
    EXPECT_FALSE(security.private_platform_interfaces);
}

TEST(GeneratedManifest, OpensNoWindowByItself) { EXPECT_TRUE(manifest().windows.empty()); }

TEST(GeneratedManifest, EmbedsTheConfiguredPageCompressed) {
    // Must stop the test on failure, because front() on an empty list is undefined.
    ASSERT_EQ(manifest().assets.size(), 1u);
    const auto& asset = manifest().assets.front();
    EXPECT_EQ(asset.path, "/index.html");
    EXPECT_EQ(asset.mime, "text/html");
    const auto page = test::read_text(KALDO_TEST_EMBEDDED_PAGE);
    // An empty text would let the placeholder search below succeed without having looked at
    // anything.
    ASSERT_FALSE(page.empty());
    EXPECT_EQ(page.find("@KALDO_BASE_DOMAIN@"), std::string::npos) << "the page was not configured";
    EXPECT_LT(asset.brotli.size(), page.size());
    EXPECT_EQ(brotli_decode(asset.brotli), page);
}

TEST(GeneratedManifest, DefaultWindowIconIsThe32PixelPngInRgba) {
    const auto& icon = manifest().default_window_icon;
    EXPECT_EQ(icon.width, 32u);
    EXPECT_EQ(icon.height, 32u);
    // 32 × 32 pixels at 4 bytes each make 4096. The assertion also keeps the fixed indexes below
    // in range.
    ASSERT_EQ(icon.rgba.size(), 4096u);
    const auto reference = reference_rgba(KALDO_TEST_MANIFEST_DIR "/icons/32x32.png");
    EXPECT_TRUE(std::equal(icon.rgba.begin(), icon.rgba.end(), reference.begin(), reference.end()));
    // The artwork: transparent rounded corners, an opaque accent-blue edge.
    EXPECT_EQ(icon.rgba[3], 0u) << "top-left corner";
    // Row 16, column 0 is pixel 512, so its red byte is at 2048, followed by green, blue and
    // alpha.
    const std::size_t left_middle = std::size_t{16 * 32 + 0} * 4;
    EXPECT_EQ(icon.rgba[left_middle + 0], 0x25u);
    EXPECT_EQ(icon.rgba[left_middle + 1], 0x63u);
    EXPECT_EQ(icon.rgba[left_middle + 2], 0xebu);
    EXPECT_EQ(icon.rgba[left_middle + 3], 0xffu);
}

TEST(GeneratedManifest, ListsTheFivePackagingIconsAndMacosMinimum) {
    const std::vector<std::string> icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                            "icons/icon.icns", "icons/icon.ico"};
    EXPECT_EQ(manifest().bundle.icons, icons);
    EXPECT_EQ(manifest().bundle.macos_minimum_system_version, "10.13");
}

TEST(GeneratedManifest, HoldsOneLocalCapabilityForMain) {
    ASSERT_EQ(manifest().capabilities.size(), 1u);
    const auto& capability = manifest().capabilities.front();
    EXPECT_FALSE(capability.identifier.empty());
    EXPECT_FALSE(capability.description.empty());
    EXPECT_EQ(capability.windows, std::vector<std::string>{"main"});
    EXPECT_TRUE(capability.webviews.empty());
    EXPECT_TRUE(capability.local);
    EXPECT_TRUE(capability.remote_urls.empty());
    // Vectors compare element by element, so the order of the permissions counts as well as their
    // names.
    const std::vector<std::string> permissions = {
        "app:default", "event:default", "image:default",
        "menu:default", "path:default", "resources:default",
        "tray:default", "webview:default", "window:default",
        "window:allow-create", "window:allow-set-title", "webview:allow-create-webview-window"};
    EXPECT_EQ(capability.permissions, permissions);
}

}  // namespace
}  // namespace kaldo::shell
