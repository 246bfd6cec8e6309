/*
 * Compares two records one member at a time and builds filled-in sample records for copy tests.
 * The participant check passes its pens on to the pen check, just as the sample participant takes
 * its pen from the sample pen. The checks are non-fatal, so one run reports each member that
 * differs.
 */
#pragma once

// Field-by-field comparison of pen and participant records.

#include "platform/Utf8.h"
#include "protocol/Player.h"

#include <gtest/gtest.h>

inline void ExpectSamePen(const CVPenData &a, const CVPenData &b)
{
    EXPECT_EQ(a.lopnStyle, b.lopnStyle);
    EXPECT_EQ(a.lopnWidth.x, b.lopnWidth.x);
    EXPECT_EQ(a.lopnWidth.y, b.lopnWidth.y);
    EXPECT_EQ(a.lopnColor, b.lopnColor);
    EXPECT_EQ(a.m_crSecondary, b.m_crSecondary);
    EXPECT_EQ(a.m_nBrushStyle, b.m_nBrushStyle);
    EXPECT_EQ(a.m_nHatch, b.m_nHatch);
    EXPECT_EQ(a.m_bSecondary, b.m_bSecondary);
    EXPECT_EQ(a.m_tool.m_nMin, b.m_tool.m_nMin);
    EXPECT_EQ(a.m_tool.m_nMax, b.m_tool.m_nMax);
    // Bounds and raw value are compared one by one, because the range's own == looks at values
    // only.
    EXPECT_EQ(a.m_tool.m_nValue, b.m_tool.m_nValue);
    EXPECT_EQ(a.m_bPenMode, b.m_bPenMode);
    EXPECT_EQ(a.m_bMask, b.m_bMask);
}

inline void ExpectSamePlayer(const CVPlayer &a, const CVPlayer &b)
{
    EXPECT_EQ(a.m_nFaceIcon, b.m_nFaceIcon);
    EXPECT_EQ(a.GetName(), b.GetName());
    EXPECT_EQ(a.m_dpid, b.m_dpid);
    ExpectSamePen(a.m_pen, b.m_pen);
    EXPECT_EQ(a.m_bActive, b.m_bActive);
    EXPECT_EQ(a.GetFontFace(), b.GetFontFace());
    EXPECT_EQ(a.m_nFontSize, b.m_nFontSize);
    EXPECT_EQ(a.m_ptLast, b.m_ptLast);
}

// A pen record with every field away from its default.
inline CVPenData SamplePen()
{
    CVPenData pen;
    pen.lopnStyle = PS_DOT;
    pen.lopnWidth.x = 5;
    pen.lopnColor = 0x00112233;
    pen.m_nBrushStyle = BS_HATCHED;
    pen.m_nHatch = HS_CROSS;
    // Assigning a number keeps the default bounds 2000..2010; 2007 lies inside and is not clamped.
    pen.m_tool = 2007u;
    pen.m_bPenMode = FALSE;
    pen.m_bMask = TRUE;
    return pen;
}

inline CVPlayer SamplePlayer()
{
    CVPlayer player("Ann", 0x01020304);
    player.m_nFaceIcon = 3;
    player.m_pen = SamplePen();
    player.m_bActive = FALSE;
    vplatform::CopyToField(player.m_szFontFace, CVPlayer::kFontFaceSize, "Arial");
    player.m_nFontSize = 20;
    // A negative coordinate shows whether the sign survives a copy.
    player.m_ptLast = QPoint(-1, 300);
    return player;
}
