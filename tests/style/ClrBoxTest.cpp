// The colour box: its start state, slider drags (live change, one record on
// release), the sample buttons in both states, the shared secondary colour,
// showing the pen again, and the samples going back to the state.

#include "StyleFixture.h"

#include "controls/ClrBox.h"
#include "controls/StyleCommands.h"

#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QTest>
#include <QWindow>

namespace
{

COLORREF SampleColor(int i)
{
    return RGB(10 * i, 255 - 10 * i, 7 * i);
}

class ClrBoxTest : public StyleTest
{
protected:
    ClrBoxTest()
    {
        for (int i = 0; i < CVClrBox::kSampleCount; ++i)
            m_state->m_sampleColors[i] = SampleColor(i);
        m_state->AddPlayer(new CVPlayer("seven", 7));
        m_state->AddPlayer(new CVPlayer("nine", 9));
        LocalPen().lopnColor = RGB(10, 20, 30);
        LocalPen().lopnWidth.x = 5;
        m_box = new CVClrBox(m_frame.get()); // goes with the frame
        m_box->SetMessageSink(m_engine);
        m_box->show();
    }

    COLORREF Secondary(DPID id)
    {
        CVPlayer copy;
        EXPECT_TRUE(m_state->FindPlayer(id, copy));
        return copy.m_pen.m_crSecondary;
    }
    COLORREF Sliders()
    {
        return RGB(m_box->m_redSlider->value(), m_box->m_greenSlider->value(), m_box->m_blueSlider->value());
    }
    CVColorPushButton *Sample(int i) { return m_box->m_sampleButtons[i].m_button; }
    CVColorPushButton *Primary() { return m_box->m_colorButtons[0].m_button; }
    CVColorPushButton *Secondary() { return m_box->m_colorButtons[1].m_button; }
    void DoubleClick(QWidget *button)
    {
        QTest::mouseClick(button, Qt::LeftButton);
        QTest::mouseDClick(button, Qt::LeftButton);
    }
    void Expand() { QTest::mouseClick(m_box->ToggleButton(), Qt::LeftButton); }
    // Where the handle of `slider` is for `value`.
    static QPoint HandleAt(QSlider *slider, int value)
    {
        const int length = slider->style()->pixelMetric(QStyle::PM_SliderLength, nullptr, slider);
        const int x = QStyle::sliderPositionFromValue(slider->minimum(), slider->maximum(), value,
                                                      slider->width() - length);
        return QPoint(x + length / 2, slider->height() / 2);
    }
    // Drags the handle of `slider` to the places of `values`, checking the
    // pen after each step, then lets it go.
    void Drag(QSlider *slider, const std::vector<int> &values, const std::function<void()> &afterEachStep)
    {
        QTest::mousePress(slider, Qt::LeftButton, {}, HandleAt(slider, slider->value()));
        ASSERT_TRUE(slider->isSliderDown());
        for (int value : values) {
            QTest::mouseMove(slider, HandleAt(slider, value));
            afterEachStep();
        }
        QTest::mouseRelease(slider, Qt::LeftButton, {}, HandleAt(slider, values.back()));
    }

    CVClrBox *m_box = nullptr;
};

TEST_F(ClrBoxTest, StartsCollapsedShowingThePenWithWidthOne)
{
    EXPECT_FALSE(m_box->IsExpanded());
    EXPECT_EQ(m_box->ToggleButton()->text(), ">");
    for (int i = 0; i < CVClrBox::kSampleCount; ++i) {
        EXPECT_FALSE(Sample(i)->isEnabled()) << i;
        EXPECT_EQ(m_box->m_sampleButtons[i].m_color, SampleColor(i)) << i;
    }
    EXPECT_TRUE(Primary()->isEnabled());
    EXPECT_TRUE(Secondary()->isEnabled());
    EXPECT_EQ(m_box->m_colorButtons[0].m_color, RGB(10, 20, 30));
    EXPECT_EQ(m_box->m_colorButtons[1].m_color, RGB(255, 255, 255));
    EXPECT_EQ(m_box->m_colorButtons[0].m_bitmap.toImage().pixelColor(4, 4), QColor(10, 20, 30));
    EXPECT_EQ(Sliders(), RGB(10, 20, 30));
    EXPECT_EQ(m_box->m_sizeSlider->minimum(), 1);
    EXPECT_EQ(m_box->m_sizeSlider->maximum(), 99);
    EXPECT_EQ(LocalPen().lopnWidth.x, 1);
    EXPECT_EQ(m_box->SizeLabel()->text(), "1");
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ClrBoxTest, DraggingTheRedSliderChangesThePenLiveAndSendsOnceOnRelease)
{
    QSlider *red = m_box->m_redSlider;
    Drag(red, {100, 160, 200}, [&] {
        EXPECT_EQ(LocalPen().lopnColor, RGB(red->value(), 20, 30));
        EXPECT_EQ(m_box->m_colorButtons[0].m_color, LocalPen().lopnColor);
        EXPECT_TRUE(Sent().empty());
    });
    EXPECT_GT(red->value(), 150);
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(WireWord(Sent()[0].bytes, 28), LocalPen().lopnColor);
    EXPECT_EQ(Secondary(7), RGB(255, 255, 255)); // the primary colour is nobody else's
}

TEST_F(ClrBoxTest, FinishedSecondaryChangeBecomesEveryonesSecondaryColour)
{
    QTest::mouseClick(Secondary(), Qt::LeftButton);
    EXPECT_EQ(m_box->m_nCurrent, 1);
    EXPECT_EQ(Sliders(), RGB(255, 255, 255));

    QSlider *red = m_box->m_redSlider;
    red->setSliderDown(true);
    red->setValue(40);
    EXPECT_EQ(LocalPen().m_crSecondary, RGB(40, 255, 255));
    EXPECT_EQ(Secondary(7), RGB(255, 255, 255)); // not before the release
    EXPECT_TRUE(Sent().empty());
    red->setSliderDown(false);

    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(WireWord(Sent()[0].bytes, 32), RGB(40, 255, 255));
    EXPECT_EQ(Secondary(7), RGB(40, 255, 255));
    EXPECT_EQ(Secondary(9), RGB(40, 255, 255));
    EXPECT_EQ(LocalPen().lopnColor, RGB(10, 20, 30));
    EXPECT_EQ(m_box->m_colorButtons[1].m_color, RGB(40, 255, 255));
}

TEST_F(ClrBoxTest, WidthSliderDragAndKeyStep)
{
    QSlider *width = m_box->m_sizeSlider;
    Drag(width, {20, 50}, [&] {
        EXPECT_EQ(LocalPen().lopnWidth.x, width->value());
        EXPECT_EQ(m_box->SizeLabel()->text(), QString::number(width->value()));
        EXPECT_TRUE(Sent().empty());
    });
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(int(WireWord(Sent()[0].bytes, 20)), width->value());

    // A key step is a whole movement of its own.
    const int before = width->value();
    QTest::keyClick(width, Qt::Key_Right);
    EXPECT_EQ(LocalPen().lopnWidth.x, before + 1);
    EXPECT_EQ(Sent().size(), 2u);
}

TEST_F(ClrBoxTest, SamplesDoNothingWhileCollapsed)
{
    QTest::mouseClick(Sample(5), Qt::LeftButton);
    DoubleClick(Sample(3));
    EXPECT_EQ(m_box->m_nSelectedSample, 0);
    EXPECT_EQ(LocalPen().lopnColor, RGB(10, 20, 30));
    // Storing into the selected sample needs the expanded box as well.
    DoubleClick(Secondary());
    EXPECT_EQ(m_box->m_sampleButtons[0].m_color, SampleColor(0));
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ClrBoxTest, ExpandedSamplesSelectTakeAndStoreColours)
{
    Expand();
    EXPECT_TRUE(m_box->IsExpanded());
    EXPECT_TRUE(Sample(15)->isEnabled());

    // A double click on a sample makes it the colour being edited and sends.
    DoubleClick(Sample(3));
    EXPECT_EQ(LocalPen().lopnColor, SampleColor(3));
    EXPECT_EQ(m_box->m_colorButtons[0].m_color, SampleColor(3));
    EXPECT_EQ(Sliders(), SampleColor(3));
    ASSERT_EQ(Sent().size(), 1u);
    EXPECT_EQ(WireWord(Sent()[0].bytes, 28), SampleColor(3));

    // Click sample 5, double-click the secondary button: it is stored there.
    QTest::mouseClick(Sample(5), Qt::LeftButton);
    EXPECT_EQ(m_box->m_nSelectedSample, 5);
    DoubleClick(Secondary());
    EXPECT_EQ(m_box->m_nCurrent, 1);
    EXPECT_EQ(m_box->m_sampleButtons[5].m_color, RGB(255, 255, 255));
    EXPECT_EQ(Sent().size(), 1u); // storing a sample sends nothing

    // Collapsing again disables the samples.
    Expand();
    EXPECT_FALSE(Sample(0)->isEnabled());
}

TEST_F(ClrBoxTest, RefreshShowsThePenWithoutSending)
{
    QTest::mouseClick(Secondary(), Qt::LeftButton);
    LocalPen().lopnColor = RGB(1, 2, 3);
    LocalPen().m_crSecondary = RGB(200, 100, 50);
    LocalPen().lopnWidth.x = 42;
    m_box->RefreshFromPen();
    EXPECT_EQ(m_box->m_colorButtons[0].m_color, RGB(1, 2, 3));
    EXPECT_EQ(m_box->m_colorButtons[1].m_color, RGB(200, 100, 50));
    EXPECT_EQ(Sliders(), RGB(200, 100, 50)); // the colour being edited
    EXPECT_EQ(m_box->m_sizeSlider->value(), 42);
    EXPECT_EQ(LocalPen().lopnWidth.x, 42);
    EXPECT_TRUE(Sent().empty());
}

TEST_F(ClrBoxTest, SamplesGoBackToTheStateWhenTheBoxCloses)
{
    Expand();
    QTest::mouseClick(Sample(2), Qt::LeftButton);
    DoubleClick(Primary());
    EXPECT_EQ(m_box->m_sampleButtons[2].m_color, RGB(10, 20, 30));
    EXPECT_EQ(m_state->m_sampleColors[2], SampleColor(2));
    delete m_box;
    EXPECT_EQ(m_state->m_sampleColors[2], RGB(10, 20, 30));
    EXPECT_EQ(m_state->m_sampleColors[3], SampleColor(3));

    // A box that was never shown hands back the colours it was given.
    delete new CVClrBox(m_frame.get());
    for (int i = 0; i < CVClrBox::kSampleCount; ++i)
        EXPECT_EQ(m_state->m_sampleColors[i], i == 2 ? RGB(10, 20, 30) : SampleColor(i)) << i;
}

TEST_F(ClrBoxTest, EscapeDoesNotHideTheBox)
{
    QTest::keyClick(m_box, Qt::Key_Escape);
    EXPECT_TRUE(m_box->isVisible());
}

TEST_F(StyleTest, ColourBoxIsPlacedAtTheCentreOfTheShownFrameAndStaysAboveIt)
{
    m_frame->resize(300, 200);
    CVClrBox *box = vstyle::CreateColorBox(m_frame.get());
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(box->isVisible()); // not before the frame has its final size

    m_frame->setGeometry(50, 40, 800, 600);
    m_frame->show();
    vstyle::PlaceColorBox(box, m_frame.get());
    EXPECT_TRUE(box->isVisible());
    EXPECT_FALSE(box->IsExpanded());
    EXPECT_EQ(box->pos(), m_frame->mapToGlobal(QPoint(400, 300)));
    // Owned by the frame for the window manager: kept above it.
    ASSERT_NE(box->windowHandle(), nullptr);
    EXPECT_EQ(box->windowHandle()->transientParent(), m_frame->windowHandle());
}

} // namespace
