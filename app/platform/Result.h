#pragma once

// A value or a failure status, for fallible functions inside a module. Status is the module's
// own status type (an integer or an enum); its value-initialised form means success.

#include <cassert>
#include <optional>
#include <utility>

namespace ambrel {

template<typename T, typename Status = int>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    static Result failure(Status status)
    {
        assert(status != Status {});
        return Result(status, 0);
    }

    explicit operator bool() const { return m_value.has_value(); }
    bool has_value() const { return m_value.has_value(); }
    Status status() const { return m_status; }

    T& value() &
    {
        assert(m_value);
        return *m_value;
    }
    T const& value() const&
    {
        assert(m_value);
        return *m_value;
    }
    T&& value() &&
    {
        assert(m_value);
        return std::move(*m_value);
    }
    T* operator->() { return &value(); }
    T const* operator->() const { return &value(); }
    T& operator*() & { return value(); }
    T const& operator*() const& { return value(); }
    T value_or(T fallback) const { return m_value ? *m_value : std::move(fallback); }

private:
    Result(Status status, int)
        : m_status(status)
    {
    }
    std::optional<T> m_value;
    Status m_status {};
};

// The success-or-status form for operations without a value.
template<typename Status>
class [[nodiscard]] Result<void, Status> {
public:
    Result() = default;
    static Result failure(Status status)
    {
        Result r;
        r.m_status = status;
        return r;
    }
    explicit operator bool() const { return m_status == Status {}; }
    Status status() const { return m_status; }

private:
    Status m_status {};
};

} // namespace ambrel
