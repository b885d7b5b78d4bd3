#pragma once
// What the main window's tests share: a result made from known orthonormal modes, the
// instrument the window is shown with, the text a control shows, and the count of the result
// views drawn.

#include "roddier/app/MainUnit.h"
#include "roddier/shared/RoddierCore.h"
#include "roddier/shared/RoddierZernike.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <string>

namespace roddier::testing
{

// A `side` x `side` result on a centred disc of `radius`: the raw map is the sum of the modes up
// to `order` whose values `coefficient` gives (it also names a mode and may mark it unused) plus
// `detail` at each pupil pixel, when given; the modal slot is the sum of the used modes alone.
inline TWavefrontResult KnownModesResult(int32_t side, double radius, int32_t order,
                                         const std::function<void(size_t, TZernikeCoefficient&)>& coefficient,
                                         const std::function<double(int32_t, int32_t)>& detail = {})
{
    TWavefrontResult r;
    const double centre = 0.5 * (side - 1);
    MakeDiscMask(r.Mask, side, side, centre, centre, radius);
    TIntArray modeN, modeM;
    ZernikeModeLists(order, modeN, modeM);
    TZernikeBasisPtr basis;
    int32_t failing = -1;
    EXPECT_EQ(GetZernikeBasis(side, side, r.Mask, modeN, modeM, basis, failing), TZernikeBasisStatus::zbsOk);
    r.Wavefront.Assign(side, side, 0.0);
    r.FilteredMap.Assign(side, side, 0.0);
    if (!basis)
        return r;
    for (size_t i = 0; i < modeN.size(); ++i)
    {
        TZernikeCoefficient c;
        c.N = modeN[i];
        c.M = modeM[i];
        c.Used = !(c.N == 1 || (c.N == 2 && c.M == 0));
        coefficient(i, c);
        r.Coefficients.push_back(c);
    }
    for (int32_t s = 0; s < basis->SampleCount; ++s)
    {
        const int32_t x = basis->SampleX[s], y = basis->SampleY[s];
        for (size_t i = 0; i < modeN.size(); ++i)
        {
            const double v = r.Coefficients[i].Value * basis->Basis[int32_t(i)][s];
            r.Wavefront[y][x] += v;
            if (r.Coefficients[i].Used)
                r.FilteredMap[y][x] += v;
        }
        if (detail)
            r.Wavefront[y][x] += detail(x, y);
    }
    return r;
}

// The instrument of the tests: 150 mm aperture, 1200 mm focal length, 2 mm defocus, 550 nm; the
// window at 1200 x 760.
inline void SetTestInstrument(TMainForm& f)
{
    f.edApertureMm->setText("150");
    f.edFocalLengthMm->setText("1200");
    f.edDefocusMm->setText("2");
    f.edWavelengthNm->setText("550");
    f.resize(1200, 760);
}

// The text a control shows: an edit's or a label's text, a button's caption, a drop-down's
// current item, a group box's title; empty for any other widget.
inline std::string Text(const QWidget* w)
{
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text().toStdString();
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text().toStdString();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text().toStdString();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText().toStdString();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title().toStdString();
    return {};
}

// How often each of the six result views has been drawn, counted through the window's seams from
// the time the counter is made (or cleared).
struct TViewDraws
{
    std::map<std::string, int32_t> Count;
    explicit TViewDraws(TMainForm& f)
    {
        f.OnResultViewDrawn = [this](const TMainForm::TResultViewDraw& d)
        { ++Count[d.View == 1 ? "map" : d.View == 2 ? "interferogram" : "profile"]; };
        f.AdvancedResults->OnViewDrawn = [this](TAdvancedResultsController::TView v, double)
        {
            ++Count[v == TAdvancedResultsController::vPsf   ? "psf"
                    : v == TAdvancedResultsController::vMtf ? "mtf"
                                                            : "ronchi"];
        };
    }
    // Each view drawn once.
    static std::map<std::string, int32_t> Once()
    {
        return {{"interferogram", 1}, {"map", 1}, {"mtf", 1}, {"profile", 1}, {"psf", 1}, {"ronchi", 1}};
    }
};

} // namespace roddier::testing
