// Standard output's writes on Windows, seen one by one through a message-mode pipe put in place of
// the console: none carries more than 32 KiB, which every console takes, and together they carry
// the flush's whole text with CR LF newlines.
#include <gtest/gtest.h>
#include <windows.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/standard_streams.h"

namespace {

constexpr std::size_t largest_write = 32 * 1024;

TEST(ConsoleWrites, NoneCarriesMoreThan32KiB) {
    // Named for this process: another run of the suite may make its own at the same time.
    const std::wstring pipe =
        L"\\\\.\\pipe\\linecount-console-write-" + std::to_wstring(::GetCurrentProcessId());
    const wchar_t* name = pipe.c_str();
    HANDLE server = ::CreateNamedPipeW(name, PIPE_ACCESS_INBOUND,
                                       PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0,
                                       256 * 1024, 0, nullptr);
    ASSERT_NE(server, INVALID_HANDLE_VALUE) << ::GetLastError();
    HANDLE client = ::CreateFileW(name, GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(client, INVALID_HANDLE_VALUE) << ::GetLastError();

    // Each read takes one whole message, that is one WriteFile, until the writer closes its end.
    std::vector<std::size_t> sizes;
    std::string got;
    std::thread reader([&] {
        std::vector<char> buffer(1024 * 1024);
        DWORD n = 0;
        while (::ReadFile(server, buffer.data(), static_cast<DWORD>(buffer.size()), &n, nullptr)) {
            sizes.push_back(n);
            got.append(buffer.data(), n);
        }
    });

    HANDLE console = ::GetStdHandle(STD_OUTPUT_HANDLE);
    const bool redirected = ::SetStdHandle(STD_OUTPUT_HANDLE, client) != 0;
    EXPECT_TRUE(redirected);
    // A full buffer of newlines, twice its size after CR LF, and a short flush after it.
    std::ostream out(&platform::standard_output());
    const std::string lines(platform::OutputBuffer::capacity, '\n');
    if (redirected) out << lines << "Total Files:2\n" << std::flush;
    const bool good = redirected && out.good();
    ::SetStdHandle(STD_OUTPUT_HANDLE, console);
    ::CloseHandle(client);
    reader.join();
    ::CloseHandle(server);

    EXPECT_TRUE(good);
    std::string expected;
    for (std::size_t i = 0; i < lines.size(); ++i) expected += "\r\n";
    expected += "Total Files:2\r\n";
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    ASSERT_FALSE(sizes.empty());
    for (std::size_t size : sizes) EXPECT_LE(size, largest_write);
}

}  // namespace
