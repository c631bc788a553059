// The runtime form of the application manifest: identity, package record, web-content
// security settings, embedded assets, default window icon and capabilities. The build
// turns manifest/ into a generated constructor; nothing changes the result at run time.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kaldo::shell {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemVer&) const = default;
};

// Parses a semantic version 2.0.0 (https://semver.org/): MAJOR.MINOR.PATCH[-pre][+build],
// strictly: no leading zeros in numbers, no empty identifiers, no surrounding text, each
// number within 64 bits. Fails with a French sentence that quotes the text.
[[nodiscard]] std::expected<SemVer, std::string> parse_semver(std::string_view text);
// The canonical text; parse_semver(to_string(v)) gives v back.
[[nodiscard]] std::string to_string(const SemVer& version);

struct PackageInfo {
    std::string name;
    SemVer version;
    std::string authors;
    std::string description;
    std::string package_name;
};

struct HeaderField {
    std::string name;
    std::string value;
};

struct SecuritySettings {
    std::optional<std::string> content_security_policy;  // none: pages served as they are
    bool global_script_interface = false;
    bool freeze_prototype = false;
    bool isolation = false;
    bool local_file_protocol = false;        // a URL scheme that reads the user's files
    std::vector<HeaderField> extra_headers;  // added to every embedded page served
    bool private_platform_interfaces = false;
};

// A window that the shell opens by itself at start-up, with a webview of the same
// label showing an embedded page.
struct ManifestWindow {
    std::string label;
    std::string title;
    std::string page = "index.html";
    std::uint32_t width = 800;
    std::uint32_t height = 600;
};

// Packaging settings; paths are relative to the manifest folder.
struct BundleSettings {
    std::vector<std::string> icons;
    std::string macos_minimum_system_version;
};

// An embedded page, kept brotli-compressed; the bytes live in the program image.
struct Asset {
    std::string_view path;  // "/index.html"
    std::string_view mime;  // "text/html"
    std::span<const std::uint8_t> brotli;
};

// 8-bit RGBA, rows top to bottom; the bytes live in the program image.
struct Icon {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::span<const std::uint8_t> rgba;
};

struct Capability {
    std::string identifier;
    std::string description;
    std::vector<std::string> windows;   // label patterns
    std::vector<std::string> webviews;  // label patterns
    bool local = true;                  // local content only
    std::vector<std::string> remote_urls;
    std::vector<std::string> permissions;  // "window:default", "window:allow-set-title", ...
};

struct Manifest {
    std::string product_name;
    SemVer version;
    std::string identifier;
    PackageInfo package;
    SecuritySettings security;
    std::vector<ManifestWindow> windows;  // windows the shell opens by itself
    std::vector<Asset> assets;
    Icon default_window_icon;
    BundleSettings bundle;
    std::vector<Capability> capabilities;
};

// Built by the generated code from the manifest compiled into the program. Fails only
// if the compiled-in data is inconsistent (the build refuses such data already).
[[nodiscard]] std::expected<Manifest, std::string> generated_manifest();

}  // namespace kaldo::shell
