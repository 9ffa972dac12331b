// The Windows program carries its application manifest as resource RT_MANIFEST, id 1.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace {

TEST(Manifest, AsksToRunAsInvokerWithoutUiAccessAndIsLongPathAware) {
    HMODULE exe = ::LoadLibraryExA(LINECOUNT_BINARY, nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(exe, nullptr) << LINECOUNT_BINARY << ": error " << ::GetLastError();
    HRSRC found = ::FindResourceA(exe, MAKEINTRESOURCEA(1), MAKEINTRESOURCEA(24));
    ASSERT_NE(found, nullptr) << "no RT_MANIFEST resource with id 1";
    HGLOBAL loaded = ::LoadResource(exe, found);
    ASSERT_NE(loaded, nullptr);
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
    EXPECT_TRUE(settings < aware && aware < settings_end) << manifest;
    ::FreeLibrary(exe);
}

}  // namespace
