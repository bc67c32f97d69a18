/*
 * Tests the stop socket, a Unix datagram socket at a path held by one server, where each datagram
 * sent by send_stop_request counts as a stop request. take_requests reports whether anything
 * arrived since its last call and drains every queued request at once. The file has mode 0600 and
 * is removed when its holder goes away. A second open of a live path succeeds without taking it, a
 * file left with no holder is replaced, and stop_socket_path picks the folder.
 */
#include "sys/stop_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>

#include "support/temporary_folder.hpp"

namespace quarrytide::sys {
namespace {

namespace fs = std::filesystem;

TEST(StopSocket, ADatagramIsAStopRequestAndTheFileGoesWithItsHolder) {
  TemporaryFolder folder;
  const fs::path path = folder / "quarrytide-stop";
  {
    auto socket = StopSocket::open(path);
    // The outer check is the call's success, the inner one whether this process now holds the
    // socket; the error text is streamed only when the call itself failed.
    ASSERT_TRUE(socket && *socket) << (socket ? "" : socket.error().message());
    EXPECT_FALSE((*socket)->take_requests());
    ASSERT_TRUE(send_stop_request(path));
    ASSERT_TRUE(send_stop_request(path));
    // Two datagrams queued before the call are reported as a single true.
    EXPECT_TRUE((*socket)->take_requests());
    EXPECT_FALSE((*socket)->take_requests()) << "both requests are taken at once";
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    // Masking with 0777 keeps only the permission bits of st_mode: owner read and write, nothing
    // for anyone else.
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    // A second server leaves the live socket to the first.
    auto second = StopSocket::open(path);
    ASSERT_TRUE(second);
    EXPECT_FALSE(*second);
    ASSERT_TRUE(send_stop_request(path));
    // The request still reaches the first holder, so the second open neither replaced nor removed
    // the file.
    EXPECT_TRUE((*socket)->take_requests());
  }
  // Leaving the scope destroys the holder, which takes the file with it.
  EXPECT_FALSE(fs::exists(path));
  // With the file gone the send fails with ENOENT instead of reporting success.
  EXPECT_EQ(send_stop_request(path).error(), std::errc::no_such_file_or_directory);
}

TEST(StopSocket, AStaleSocketIsReplaced) {
  TemporaryFolder folder;
  const fs::path path = folder / "quarrytide-stop";
  {
    // What a killed server leaves: the socket file without anyone holding it.
    const int fd = ::socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the socket file; closing without removing it leaves the file with nobody
    // reading.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
  }
  // A file nobody reads refuses the connection, unlike the live socket of the first test.
  EXPECT_EQ(send_stop_request(path).error(), std::errc::connection_refused);
  auto socket = StopSocket::open(path);
  // Here open takes the stale path over instead of returning an empty result.
  ASSERT_TRUE(socket && *socket);
  ASSERT_TRUE(send_stop_request(path));
  EXPECT_TRUE((*socket)->take_requests());
}

TEST(StopSocket, WaitEndsWithARequestOrWithQuit) {
  TemporaryFolder folder;
  auto socket = StopSocket::open(folder / "quarrytide-stop");
  auto quit = Notification::create();
  ASSERT_TRUE(socket && *socket && quit);
  ASSERT_TRUE(send_stop_request(folder / "quarrytide-stop"));
  // A request already queued makes the wait return true at once.
  EXPECT_TRUE((*socket)->wait_for_request(*quit));
  quit->notify();
  // Once quit is notified the wait ends with false.
  EXPECT_FALSE((*socket)->wait_for_request(*quit));
}

// A non-root user gets the runtime folder when one is given, else the state folder; root gets no
// path, even with a runtime folder.
TEST(StopSocket, PathIsTheRuntimeFolderElseTheStateFolderAndNoneForRoot) {
  EXPECT_EQ(stop_socket_path(false, fs::path("/run/user/1000"), "/state"), fs::path("/run/user/1000/quarrytide-stop"));
  EXPECT_EQ(stop_socket_path(false, std::nullopt, "/state"), fs::path("/state/quarrytide-stop"));
  EXPECT_EQ(stop_socket_path(true, fs::path("/run/user/0"), "/state"), std::nullopt);
}

}  // namespace
}  // namespace quarrytide::sys
