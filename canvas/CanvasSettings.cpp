/*
 * Gathers the canvas view's settings into one value and builds the font that canvas text is
 * painted with. Current copies the fields afresh on each call, so a caller that keeps the result
 * does not see later changes.
 */
#include "canvas/CanvasSettings.h"

#include "settings/AppState.h"

#include <algorithm>

CanvasSettings CanvasSettings::Current()
{
    CanvasSettings settings;
    if (g_pAppState == nullptr) {
        settings.canvasCx = CVAppState::DefaultInt("ViewPort CX Size");
        settings.canvasCy = CVAppState::DefaultInt("ViewPort CY Size");
        settings.drawLimiter = CVAppState::DefaultInt("Draw Limitter");
        settings.trackerFont = CVAppState::DefaultString("Tracker Font");
        settings.trackerSize = CVAppState::DefaultInt("Tracker Size");
        settings.autoHideSecs = CVAppState::DefaultInt("Auto Hide Time");
        settings.trackerUserColor = CVAppState::DefaultInt("Tracker Use User Color") != 0;
        return settings;
    }
    settings.canvasCx = g_pAppState->m_nViewportCx;
    settings.canvasCy = g_pAppState->m_nViewportCy;
    settings.drawLimiter = g_pAppState->m_nDrawLimiter;
    settings.trackerFont = g_pAppState->m_strTrackerFont;
    settings.trackerSize = g_pAppState->m_nTrackerSize;
    settings.autoHideSecs = g_pAppState->m_nAutoHideTime;
    settings.trackerUserColor = g_pAppState->m_bTrackerUserColor != 0;
    return settings;
}

QFont CanvasTextFont(const QString &face, int points)
{
    // The size comes from another participant's font message: anything
    // outside what a font can sensibly be is held to that range.
    const int sane = std::clamp(points, 1, kMaxCanvasTextPoints);
    QFont font(face);
    // Converts points to pixels, rounded to the nearest (36 is half of 72): 10 points give 996 /
    // 72 = 13, and 11 give 1092 / 72 = 15. As the size is at least 1, the result is never 0, which
    // setPixelSize would not accept.
    font.setPixelSize((sane * 96 + 36) / 72);
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    return font;
}
