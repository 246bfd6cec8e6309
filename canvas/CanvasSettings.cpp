#include "canvas/CanvasSettings.h"

#include "settings/AppState.h"

#include <algorithm>

CanvasSettings CanvasSettings::Current()
{
    CanvasSettings settings;
    if (g_pAppState == nullptr)
        return settings;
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
    QFont font(face);
    font.setPixelSize(std::max(1, (points * 96 + 36) / 72));
    font.setStyleStrategy(QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias));
    return font;
}
