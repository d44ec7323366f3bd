// What a file bubble shows of its message: percentages, status and speed lines, and the look
// for the file of a completed image on disk, on the virtual clock.
#include "app/features/transfer/file_bubble_state.h"
#include "tests/support/debug_print_capture.h"
#include "tests/support/screen_services_fixture.h"

#include <QFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <limits>

namespace tavlimo {
namespace {

using namespace std::chrono_literals;

// Checks the texts a bubble derives from its status, progress, speed and remaining time, and its
// search for the file of a completed image. The search begins when the bubble is completed with
// that status, or when the status turns to completed later. It looks at once and then every 200
// ms, ten times in all: a file with content makes it available, and after the last failed look it
// is missing. Until then the availability stays unchecked, and the tests move the fixture's clock
// to step through the looks.
class FileBubbleStateTest : public ::testing::Test {
protected:
    // A bubble as the view makes one: inputs first, then its completion.
    std::unique_ptr<FileBubbleState> bubble(const QString& status, const QString& path, bool image = true)
    {
        auto state = std::make_unique<FileBubbleState>();
        state->setServices(fixture_.services());
        state->classBegin();
        state->setName(QStringLiteral("photo.png"));
        state->setPath(path);
        state->setStatus(status);
        state->setIsImage(image);
        // For a completed image this makes the first look at the file, so the path, the status and
        // the image flag must be set before it.
        state->componentComplete();
        return state;
    }
    QString inFolder(const QString& name) const { return fixture_.documents.path() + QLatin1Char('/') + name; }
    // ASSERT_TRUE returns from the function it stands in, so this helper has to be void, and a
    // failure ends the helper and not the calling test. The file closes when it goes out of scope,
    // so the bytes are on disk when the caller goes on.
    static void write(const QString& path, const QByteArray& bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }

    test::ScreenServicesFixture fixture_;
};

TEST_F(FileBubbleStateTest, RunningBubblesShowTheWholePercentTheirStatusAndTheSpeedLine)
{
    auto state = bubble(QStringLiteral("transferring"), {}, false);
    state->setName(QStringLiteral("big.iso"));
    // 99.9 percent is cut and not rounded, so 100% does not show before the transfer is done.
    state->setTransferProgress(0.999);
    EXPECT_EQ(state->percentText(), QStringLiteral("99%"));
    EXPECT_EQ(state->contentText(), QStringLiteral("File is being transferred: big.iso"));
    EXPECT_TRUE(state->statusText().isEmpty());
    EXPECT_TRUE(state->speedText().isEmpty()) << "no speed, no line";

    // 1572864 divided by 1048576 is 1.5.
    state->setTransferSpeed(1572864.0);
    EXPECT_EQ(state->speedText(), QStringLiteral("1.5 MB/s"));
    // 125 seconds are 2 times 60 plus 5. The time joins the speed on the same line.
    state->setRemainingTime(125.0);
    EXPECT_EQ(state->speedText(), QStringLiteral("1.5 MB/s · 2m 5s"));
    // An endless remaining time has no text, so its separator goes as well and the speed stands
    // alone.
    state->setRemainingTime(std::numeric_limits<double>::infinity());
    EXPECT_EQ(state->speedText(), QStringLiteral("1.5 MB/s"));

    state->setStatus(QStringLiteral("preparing"));
    // The transfer progress is still 0.999 from above, so 50% proves that the status decides which
    // of the two is shown.
    state->setPrepareProgress(0.5);
    EXPECT_EQ(state->statusText(), QStringLiteral("Preparing 50%"));
    EXPECT_EQ(state->percentText(), QStringLiteral("50%")) << "preparing shows the copy's progress";
    // An invalid QVariant means that no progress is known: the status text drops its number and
    // the percentage falls back to 0.
    state->setPrepareProgress(QVariant());
    EXPECT_EQ(state->statusText(), QStringLiteral("Preparing file..."));
    EXPECT_EQ(state->percentText(), QStringLiteral("0%"));
    EXPECT_TRUE(state->running());

    state->setStatus(QStringLiteral("cancelled"));
    EXPECT_FALSE(state->running());
    EXPECT_EQ(state->statusText(), QStringLiteral("Preparation cancelled"));
    EXPECT_EQ(state->contentText(), QStringLiteral("File: big.iso"));
    state->setIsVideo(true);
    EXPECT_EQ(state->contentText(), QStringLiteral("Video: big.iso"));
}

TEST_F(FileBubbleStateTest, ACompletedImageThatAppearsLateShowsOnceItIsThereAndANeverFileTurnsMissing)
{
    const QString late = inFolder(QStringLiteral("late.png"));
    auto appears = bubble(QStringLiteral("completed"), late);
    EXPECT_EQ(appears->availability(), QStringLiteral("unchecked"));
    // The looks at 0, 200 and 400 ms have found nothing. The file is written right after the
    // third, so it is noticed at 600 ms and not before.
    fixture_.clock.advance(400ms);
    write(late, QByteArray(64, 'x'));
    EXPECT_EQ(appears->availability(), QStringLiteral("unchecked"));
    fixture_.clock.advance(200ms);
    EXPECT_EQ(appears->availability(), QStringLiteral("available"));

    auto never = bubble(QStringLiteral("completed"), inFolder(QStringLiteral("never.png")));
    // Nine waits of 200 ms lie between the first look and the tenth, which makes 1800 ms; this
    // stops 1 ms short.
    fixture_.clock.advance(1799ms);
    EXPECT_EQ(never->availability(), QStringLiteral("unchecked")) << "the tenth try is 1.8 s after the first";
    fixture_.clock.advance(1ms);
    EXPECT_EQ(never->availability(), QStringLiteral("missing"));

    const QString empty = inFolder(QStringLiteral("empty.png"));
    write(empty, {});
    auto zero = bubble(QStringLiteral("completed"), empty);
    fixture_.clock.advance(2s);
    EXPECT_EQ(zero->availability(), QStringLiteral("missing")) << "an empty file counts as missing";

    // A bubble that turns completed only later starts looking then.
    auto running = bubble(QStringLiteral("transferring"), late);
    // Longer than a whole search. The file late.png exists by now, so it is the status alone that
    // keeps the bubble from looking.
    fixture_.clock.advance(2s);
    EXPECT_EQ(running->availability(), QStringLiteral("unchecked"));
    running->setStatus(QStringLiteral("completed"));
    // The clock has not moved since the status changed, so the first look happens within
    // setStatus.
    EXPECT_EQ(running->availability(), QStringLiteral("available"));
}

TEST_F(FileBubbleStateTest, ABubbleThatGoesStopsLooking)
{
    auto gone = bubble(QStringLiteral("completed"), inFolder(QStringLiteral("never.png")));
    // The bubble goes with a retry still pending. The clock then passes the time of every
    // remaining look, and a callback that still held the bubble would use a destroyed object.
    gone.reset();
    fixture_.clock.advance(3s);
    SUCCEED() << "no retry reached the bubble after it went";
}

} // namespace
} // namespace tavlimo
