#pragma once
// The test rig that plays the sky for the solve panel's procedures: an equatorial mount behind
// ISolveMount whose polar axis is off the celestial pole by chosen altitude and azimuth errors,
// whose reported position carries a pointing error that a sync removes, and which tracks about
// its own (true) axis on the injected clock. Switches take away sync, GoTo and the position
// report. WriteSolution gives the stand-in solver, for the frame taken now, the solution of where
// the optics truly point (J2000 centre, scale, rotation), so the panel's loop runs without a sky.
//
// Mount coordinates: the optics point at hour angle H and declination D about the mount's axis.
// With a perfect axis that is the sky's (H, D); the real direction is that one turned by the
// axis error (AltAzAdjust with a turn about the zenith and a tilt about the east-west line).

#include "capture/devices/uSimCamera.h"
#include "capture/sky/core/uAstroCalc.h"
#include "capture/sky/solve/polar/uPolarAlign.h"
#include "capture/sky/solve/uSolvePanelCore.h"
#include "platform/classlib/FloatText.h"
#include "testing/OrvoTesting.h"

#include <chrono>
#include <cmath>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

namespace capture::test
{

class TSkyRig : public ISolveMount
{
public:
    // Switches.
    bool Connected = true;
    bool CanSync = true;
    bool CanSlew = true;
    bool ReportsPosition = true;
    bool ReportsSite = true;
    bool AltAz = false;
    bool AtPark = false;
    bool Refraction = false; // the sky seen through the air: solutions are of the refracted sky
    int64_t SlewMs = 4000;
    int32_t FailFrames = 0; // the next frames find no solution
    // Draws the camera's picture (stars); frames are flat without it.
    std::function<void(TQVFrame&)> Paint;
    // Every command in the order the worker received it.
    std::vector<std::string> Commands;

    TSkyRig(TSimClock& clock, double latitudeDeg, double eastLongitudeDeg)
        : clock_(clock), lat_(latitudeDeg), lon_(eastLongitudeDeg)
    {
        lastTick_ = int64_t(clock_.TickMs());
    }

    // The polar axis: altitude error (arcmin, positive above the pole) and azimuth error (arcmin
    // on the sky, positive to the east).
    void SetAxisError(double altArcmin, double azArcmin)
    {
        tilt_ = altArcmin / 60 * kDegToRad;
        turn_ = azArcmin / 60 * kDegToRad / std::cos(lat_ * kDegToRad);
        if (lat_ < 0)
            turn_ = -turn_; // east of the south pole is the other way round the zenith
    }
    // Turning the bolts: the same kind of change, added to the present error.
    void TurnBolts(double altArcmin, double azArcmin)
    {
        tilt_ += altArcmin / 60 * kDegToRad;
        turn_ += (lat_ < 0 ? -1 : 1) * azArcmin / 60 * kDegToRad / std::cos(lat_ * kDegToRad);
    }
    TVec3 TrueAxis() const { return AltAzAdjust(PoleVector(lat_), turn_, tilt_); }
    double Latitude() const { return lat_; }
    double Longitude() const { return lon_; }

    // Pointing error of the reported position (hours, degrees): reported = mount + error.
    void SetPointingError(double raHours, double decDeg)
    {
        errRA_ = raHours;
        errDec_ = decDeg;
    }
    // Puts the optics at a position of the date, as the mount would count it, without a slew.
    void PlaceAt(double raDate, double decDate)
    {
        Advance();
        ha_ = NormHours(Lst() - raDate);
        dec_ = decDate;
    }

    // The user turns the RA axis by hand (hours, RA growing for positive values).
    void TurnRA(double hours)
    {
        Advance();
        ha_ = NormHours(ha_ - hours);
    }

    // Where the optics truly point now, of the date and J2000.
    TVec3 OpticsVector()
    {
        Advance();
        double alt = 0, az = 0;
        EquatorialToHorizontal(alt, az, 0, dec_, ha_, std::fabs(lat_) >= 90 ? std::copysign(89.9999, lat_) : lat_);
        return AltAzAdjust(UnitVector(alt, az), turn_, tilt_);
    }
    void TrueDate(double& ra, double& dec)
    {
        TVec3 v = OpticsVector();
        if (Refraction)
            v = UnrefractVector(v); // the star seen there stands lower
        HorizontalVectorToRaDec(v, ra, dec, clock_.UtcNow(), lat_, lon_);
    }
    void TrueJ2000(double& ra, double& dec)
    {
        TrueDate(ra, dec);
        Precess(ra, dec, JulianDateFromDateTime(clock_.UtcNow()), kJ2000);
    }

    // The stand-in solver's answer for a frame taken now: "<image>.case" beside the scratch image.
    void WriteSolution(const std::string& image, int32_t width, int32_t height, double scaleArcsec = 2,
                       double rotationDeg = 30)
    {
        if (FailFrames > 0)
        {
            --FailFrames;
            orvo::testing::WriteTextFile(image + ".case", nlohmann::json{{"ini", nullptr}}.dump());
            return;
        }
        double ra = 0, dec = 0;
        TrueJ2000(ra, dec);
        const double s = scaleArcsec / 3600, r = rotationDeg * kDegToRad;
        auto n = [](double v) { return platform::FormatGeneral(v, 17); };
        const std::string ini = "PLTSOLVD=T\nCRPIX1=" + n((width + 1) / 2.0) + "\nCRPIX2=" + n((height + 1) / 2.0) +
                                "\nCRVAL1=" + n(ra * 15) + "\nCRVAL2=" + n(dec) + "\nCD1_1=" + n(-s * std::cos(r)) +
                                "\nCD1_2=" + n(-s * std::sin(r)) + "\nCD2_1=" + n(s * std::sin(r)) +
                                "\nCD2_2=" + n(-s * std::cos(r)) + "\n";
        orvo::testing::WriteTextFile(image + ".case", nlohmann::json{{"ini", ini}}.dump());
    }

    bool IsConnected() override { return Connected; }
    bool GetMountStatus(TMountStatus& s) override
    {
        if (!Connected)
            return false;
        Advance();
        s = TMountStatus{};
        s.RightAscension = ReportsPosition ? NormHours(Lst() - ha_ + errRA_) : NAN;
        s.Declination = ReportsPosition ? dec_ + errDec_ : NAN;
        s.SiderealTime = Lst();
        s.Slewing = int64_t(clock_.TickMs()) < slewEnd_;
        s.Tracking = tracking_;
        s.AtPark = AtPark;
        return true;
    }
    TMountCaps GetMountCaps() override
    {
        TMountCaps c;
        if (!Connected)
            return c;
        c.CanSlew = CanSlew;
        c.CanSync = CanSync;
        c.CanAbortSlew = true;
        c.CanPark = c.CanUnpark = true;
        c.CanSetTracking = true;
        c.SiteLatitude = ReportsSite ? lat_ : NAN;
        c.SiteLongitude = ReportsSite ? lon_ : NAN;
        return c;
    }
    bool IsAltAz() override { return AltAz; }
    bool SlewTo(double ra, double dec) override
    {
        if (!Connected || !CanSlew || !std::isfinite(ra) || !std::isfinite(dec) || std::fabs(dec) > 90)
            return false;
        Commands.push_back("slew " + platform::FormatFixed(ra, 5) + " " + platform::FormatFixed(dec, 5));
        Advance();
        // The mount lands where its own (erroneous) counting puts the target.
        ha_ = NormHours(Lst() - (ra - errRA_));
        dec_ = dec - errDec_;
        slewEnd_ = int64_t(clock_.TickMs()) + SlewMs;
        return true;
    }
    bool SyncTo(double ra, double dec) override
    {
        if (!Connected || !CanSync)
            return false;
        Commands.push_back("sync " + platform::FormatFixed(ra, 5) + " " + platform::FormatFixed(dec, 5));
        Advance();
        errRA_ = NormHours(ra - (Lst() - ha_) + 12) - 12;
        errDec_ = dec - dec_;
        return true;
    }
    void SetTracking(bool on) override
    {
        Commands.push_back(on ? "track on" : "track off");
        Advance();
        tracking_ = on;
    }
    void Command(TMountCommand kind) override
    {
        Commands.push_back(kind == TMountCommand::dcAbort ? "abort" : "unpark");
        if (kind == TMountCommand::dcUnpark)
            AtPark = false;
        else
            slewEnd_ = 0;
    }

private:
    double Lst() { return LocalSiderealTime(clock_.UtcNow(), lon_); }
    // Tracking turns the optics about the mount's (true) axis at the sidereal rate: the hour
    // angle about that axis grows with time. A mount at rest keeps it.
    void Advance()
    {
        const int64_t now = int64_t(clock_.TickMs());
        if (tracking_ && !AtPark)
            ha_ = NormHours(ha_ + double(now - lastTick_) / 3600000.0 * 1.00273790935);
        lastTick_ = now;
    }

    TSimClock& clock_;
    double lat_;
    double lon_;
    double tilt_ = 0;
    double turn_ = 0;
    double errRA_ = 0;
    double errDec_ = 0;
    double ha_ = 0;
    double dec_ = 0;
    bool tracking_ = false;
    int64_t lastTick_ = 0;
    int64_t slewEnd_ = 0;
};

// The main timer and the camera around a panel on the rig: every tick the clock moves on by
// 250 ms; once the panel waits for a frame, one is taken and the stand-in solver gets the rig's
// solution for that moment. Runs until `stop` holds or the panel is idle; gives the frames solved.
template <class TStop>
int32_t RunRig(TSolvePanelCore& panel, TManualSimClock& clock, TSkyRig& rig, TStop stop, double scaleArcsec = 2,
               int32_t width = 200, int32_t height = 150)
{
    int32_t frames = 0;
    for (int i = 0; i < 20000 && panel.IsBusy() && !stop(); ++i)
    {
        clock.Advance(250);
        panel.Tick();
        if (stop())
            break;
        if (panel.WaitingForFrame())
        {
            TQVFrame f;
            f.SetSize(width, height, 1);
            std::fill(f.Pixels.begin(), f.Pixels.begin() + f.SampleCount(), uint16_t(1000));
            if (rig.Paint)
                rig.Paint(f);
            f.StartTick = clock.Tick;
            f.Exposure = 0.5;
            const int32_t failing = rig.FailFrames;
            rig.WriteSolution(SolveTempFolder() + "solve.fits", width, height, scaleArcsec);
            panel.SolveFrame(f);
            if (panel.Step() == TSolveStep::ssSolving)
                ++frames;
            else
                rig.FailFrames = failing; // not taken: the failure waits for the next frame
        }
        if (panel.Step() == TSolveStep::ssSolving)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return frames;
}

} // namespace capture::test
