#pragma once
// A scriptable driver object for the tests of the ASCOM camera and accessories, registered as an
// in-process class: properties hold values (get returns, put stores), members with handlers run
// them, and every access is logged ("get Name", "put Gain=3", "call MoveAxis(1,0)").

#include "platform/com/ComRuntime.h"
#include "platform/com/DispatchObject.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace capture::testing
{

using platform::com::HRESULT;
using platform::com::TOleVariant;

// Raised by a handler to make Invoke return this code itself (a lost link, say).
struct TInvokeFailure
{
    HRESULT Code;
};

struct TFakeScript
{
    using THandler = std::function<TOleVariant(uint16_t kind, const std::vector<TOleVariant>& args)>;
    std::map<std::string, TOleVariant> Values;
    std::map<std::string, THandler> Handlers;
    std::vector<std::string> Log;

    void Set(const std::string& name, TOleVariant value) { Values[name] = std::move(value); }
    bool Logged(const std::string& line) const
    {
        for (const auto& l : Log)
            if (l == line)
                return true;
        return false;
    }
    bool LoggedPrefix(const std::string& prefix) const
    {
        for (const auto& l : Log)
            if (l.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
};

class TFakeDriver : public platform::com::TDispatchObject
{
public:
    explicit TFakeDriver(std::shared_ptr<TFakeScript> script)
        : TDispatchObject(MemberNames(*script)), script_(std::move(script))
    {
    }

protected:
    HRESULT Call(int32_t member, uint16_t kind, const std::vector<TOleVariant>& args, TOleVariant& result) override
    {
        const std::string& name = MemberName(member);
        std::string line;
        if (kind & ORVO_DISPATCH_PROPERTYPUT)
            line = "put " + name + "=" + (args.empty() ? std::string() : args[0].ToString());
        else if (args.empty() && kind == ORVO_DISPATCH_PROPERTYGET)
            line = "get " + name;
        else
        {
            line = "call " + name + "(";
            for (size_t i = 0; i < args.size(); ++i)
                line += (i ? "," : "") + args[i].ToString();
            line += ")";
        }
        script_->Log.push_back(line);
        const auto handler = script_->Handlers.find(name);
        if (handler != script_->Handlers.end())
        {
            try
            {
                result = handler->second(kind, args);
            }
            catch (const TInvokeFailure& f)
            {
                return f.Code;
            }
            return platform::com::S_OK;
        }
        if (kind & ORVO_DISPATCH_PROPERTYPUT)
            script_->Values[name] = args.empty() ? TOleVariant() : args[0];
        else
            result = script_->Values[name];
        return platform::com::S_OK;
    }

private:
    static std::vector<std::string> MemberNames(const TFakeScript& s)
    {
        std::vector<std::string> names;
        for (const auto& [n, v] : s.Values)
            names.push_back(n);
        for (const auto& [n, h] : s.Handlers)
            if (!s.Values.count(n))
                names.push_back(n);
        return names;
    }
    std::shared_ptr<TFakeScript> script_;
};

// Registers `progId` to create a fake driver over the script (as it stands at creation).
inline void RegisterFake(const std::string& progId, std::shared_ptr<TFakeScript> script)
{
    platform::com::RegisterInProcessClass(progId,
                                          [script](OrvoDispatch** out)
                                          {
                                              *out = (new TFakeDriver(script))->Dispatch();
                                              return platform::com::S_OK;
                                          });
}

// A driver error as the driver would raise it.
[[noreturn]] inline void DriverError(const std::string& text, uint32_t code = 0x80040401u)
{
    throw platform::com::EDispatchError(text, HRESULT(code));
}

// A collection object: Count and Item(i) over the values, 0- or 1-based.
class TFakeCollection : public platform::com::TDispatchObject
{
public:
    TFakeCollection(std::vector<TOleVariant> items, int64_t base)
        : TDispatchObject({"Count", "Item"}), items_(std::move(items)), base_(base)
    {
    }

protected:
    HRESULT Call(int32_t member, uint16_t, const std::vector<TOleVariant>& args, TOleVariant& result) override
    {
        if (member == 0)
        {
            result = TOleVariant::FromInt32(int32_t(items_.size()));
            return platform::com::S_OK;
        }
        const int64_t i = args.empty() ? -1 : args[0].ToInt64() - base_;
        if (i < 0 || i >= int64_t(items_.size()))
            DriverError("index out of range");
        result = items_[size_t(i)];
        return platform::com::S_OK;
    }

private:
    std::vector<TOleVariant> items_;
    int64_t base_;
};

inline TOleVariant Collection(std::vector<TOleVariant> items, int64_t base = 0)
{
    auto* c = new TFakeCollection(std::move(items), base);
    TOleVariant v = TOleVariant::FromDispatch(c->Dispatch());
    c->Dispatch()->vtbl->Release(c->Dispatch()); // the variant holds the only reference
    return v;
}

} // namespace capture::testing
