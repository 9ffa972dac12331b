// The Windows program carries its application manifest as resource RT_MANIFEST, id 1, and its
// version information (the file's properties in Windows) as RT_VERSION.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Reads the built program's resources through the Windows API, without running it, and compares
// them with the expected manifest text and with the version macros of the build. The manifest test
// maps the binary as data, finds and copies the resource, and then searches the copy. The version
// test loads the version block into a buffer and queries the fixed numbers and the named strings
// from it.
TEST(Manifest, AsksToRunAsInvokerWithoutUiAccessAndIsLongPathAware) {
    // Loaded as a data file, the program is mapped for its resources and none of its code is
    // executed.
    HMODULE exe = ::LoadLibraryExA(LINECOUNT_BINARY, nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr) << LINECOUNT_BINARY << ": error " << ::GetLastError();
    HRSRC found = ::FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no RT_MANIFEST resource with id 1";
    HGLOBAL loaded = ::LoadResource(exe, found);
    ASSERT_NE(loaded, nullptr);
    // Resource data has no terminating zero to rely on, so the length comes from SizeofResource.
    // The string is a copy and does not depend on the module.
    std::string manifest(static_cast<const char*>(::LockResource(loaded)),
                         ::SizeofResource(exe, found));
    EXPECT_NE(manifest.find(R"(<requestedExecutionLevel level="asInvoker" uiAccess="false"/>)"),
              std::string::npos)
        << manifest;
    // Inside application/windowsSettings, in the 2016 WindowsSettings namespace.
    std::size_t settings = manifest.find("<windowsSettings>");
    std::size_t aware = manifest.find(
        R"(<longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware>)");
    std::size_t settings_end = manifest.find("</windowsSettings>");
    EXPECT_NE(manifest.find("<application xmlns=\"urn:schemas-microsoft-com:asm.v3\">"),
              std::string::npos)
        << manifest;
    ASSERT_NE(aware, std::string::npos) << manifest;
    // The position must lie between the two tags. If the opening tag is absent, settings is npos,
    // the largest value, and the first comparison fails.
    EXPECT_TRUE(settings < aware && aware < settings_end) << manifest;
    ::FreeLibrary(exe);
}

// The version, the product's name and the licence, as the file's properties show them.
TEST(VersionInfo, NamesTheVersionTheProductAndTheLicence) {
    DWORD ignored = 0;
    DWORD size = ::GetFileVersionInfoSizeA(LINECOUNT_BINARY, &ignored);
    ASSERT_NE(size, 0u) << "no version information: error " << ::GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(::GetFileVersionInfoA(LINECOUNT_BINARY, 0, size, info.data()));

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The query returns a pointer into info rather than a copy, so the buffer must outlive fixed.
    ASSERT_TRUE(::VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_GE(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    // The major number is in the high 16 bits and the minor in the low 16: version 1.2 would be
    // 0x00010002.
    EXPECT_EQ(fixed->dwFileVersionMS,
              DWORD{LINECOUNT_VERSION_MAJOR} << 16 | LINECOUNT_VERSION_MINOR);
    // The patch number takes the high half here, and the low half must be zero.
    EXPECT_EQ(fixed->dwFileVersionLS, DWORD{LINECOUNT_VERSION_PATCH} << 16);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    // Looks up one string by its path in the block. A missing one comes back as "(none)", so the
    // comparison fails with a readable value instead of reading through a null pointer.
    auto text = [&](const char* name) {
        const std::string key = std::string("\\StringFileInfo\\040904B0\\") + name;
        char* value = nullptr;
        UINT chars = 0;
        if (!::VerQueryValueA(info.data(), key.c_str(), reinterpret_cast<void**>(&value), &chars) ||
            value == nullptr) {
            return std::string("(none)");
        }
        return std::string(value);
    };
    EXPECT_EQ(text("ProductName"), "linecount");
    EXPECT_EQ(text("ProductVersion"), LINECOUNT_VERSION);
    EXPECT_EQ(text("FileVersion"), LINECOUNT_VERSION);
    EXPECT_EQ(text("OriginalFilename"), "linecount.exe");
    EXPECT_NE(text("LegalCopyright").find("MIT licence"), std::string::npos)
        << text("LegalCopyright");
}

}  // namespace
