/*
 * Checks the small system helpers: finding the program's folder, listing files by extension,
 * loading shared libraries and waiting on events between threads. The tests use the real file
 * system, loader and threads, so the program must keep its name and have the sample library where
 * Open looks for it.
 */
#include "TestSupport.h"

#include "platform/Event.h"
#include "platform/FileList.h"
#include "platform/Library.h"
#include "platform/ProgramDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

namespace
{

TEST(ProgramDir, IsTheFolderOfTheRunningProgram)
{
    const std::string dir = vplatform::ProgramDir();
    ASSERT_FALSE(dir.empty());
    EXPECT_EQ(dir.back(), '/');
    EXPECT_EQ(vplatform::ProgramName(), "test_foundation");
    EXPECT_TRUE(std::filesystem::exists(dir + vplatform::ProgramName()));

    // Only the last dot counts, and a dot at the very start belongs to the name.
    EXPECT_EQ(vplatform::StripExtension("Vok3.exe"), "Vok3");
    EXPECT_EQ(vplatform::StripExtension("Other.tar.gz"), "Other.tar");
    EXPECT_EQ(vplatform::StripExtension("Vok3"), "Vok3");
    EXPECT_EQ(vplatform::StripExtension(".hidden"), ".hidden");
}

TEST(FileList, ListsMatchingFilesInNameOrder)
{
    TempFolder dir;
    // Created out of order: the listing must not depend on the folder's own order.
    for (const char *name : {"b.ico", "a.ICO", "c.ico", "10.ico", "2.ico", "note.txt", ".ico", "x.icon"})
        WriteText(dir.File(name), "x");
    std::filesystem::create_directory(dir.File("d.ico"));

    // The order is by character, not by number, so "10" comes before "2". The extension matches in
    // either case, while the folder d.ico, the bare ".ico" and the longer "x.icon" stay out.
    const std::vector<std::string> expected = {dir.File("10.ico"), dir.File("2.ico"), dir.File("a.ICO"),
                                               dir.File("b.ico"), dir.File("c.ico")};
    EXPECT_EQ(vplatform::ListFiles(dir.Path(), ".ico"), expected);
    std::string withoutSlash = dir.Path();
    withoutSlash.pop_back();
    EXPECT_EQ(vplatform::ListFiles(withoutSlash, ".ico"), expected);
    EXPECT_TRUE(vplatform::ListFiles(dir.File("missing"), ".ico").empty());
}

TEST(Library, LoadsFromTheProgramFolderAndFindsFunctions)
{
    vplatform::Library library;
    ASSERT_TRUE(library.Open("libpalvane_sample_library.so")) << library.LastError();
    using Answer = int (*)(int);
    const Answer answer = library.Function<Answer>("SampleAnswer");
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(20), 41);
    EXPECT_EQ(library.Symbol("NoSuchFunction"), nullptr);

    vplatform::Library moved(std::move(library));
    // Moving hands the open library over, so the source must report itself closed.
    EXPECT_FALSE(library.IsOpen());
    EXPECT_TRUE(moved.IsOpen());
    moved.Close();
    EXPECT_FALSE(moved.IsOpen());
    EXPECT_EQ(moved.Symbol("SampleAnswer"), nullptr);
}

TEST(Library, MissingLibraryIsAnOrdinaryFailure)
{
    vplatform::Library library;
    EXPECT_FALSE(library.Open("libDoesNotExist.so"));
    EXPECT_FALSE(library.IsOpen());
    EXPECT_FALSE(library.LastError().empty());
    // Not a library at all.
    EXPECT_FALSE(library.OpenFrom(PALVANE_FIXTURE_DIR, "bitmaps/bpp24.bmp"));
}

TEST(Event, ManualResetReleasesEveryWaiterUntilReset)
{
    vplatform::Event event(true);
    EXPECT_FALSE(event.Wait(0));
    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.Wait(5000) ? 1 : 0; });
    std::thread b([&] { woken += event.Wait(5000) ? 1 : 0; });
    // It does not matter whether the threads are already waiting: the event stays set, so a late
    // one passes too.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 2);
    EXPECT_TRUE(event.Wait(0)); // stays set
    event.Reset();
    EXPECT_FALSE(event.Wait(10));
}

TEST(Event, AutoResetLetsOneWaiterThroughPerSet)
{
    // The second argument makes the event start out set, so the first Wait succeeds without a Set.
    vplatform::Event event(false, true);
    EXPECT_TRUE(event.Wait(0));
    EXPECT_FALSE(event.Wait(0)); // cleared by the waiter it let through
    std::atomic<int> woken{0};
    std::thread a([&] { woken += event.Wait(300) ? 1 : 0; });
    std::thread b([&] { woken += event.Wait(300) ? 1 : 0; });
    // One Set serves one thread, whichever comes first; the other has to run into its timeout and
    // adds 0.
    event.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

} // namespace
