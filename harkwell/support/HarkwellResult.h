#pragma once

// A value or a failure status, for fallible functions inside the recogniser. The status type's
// value-initialised form means success.

#include <cassert>
#include <optional>
#include <utility>

namespace harkwell {

template<typename T, typename Status = int>
class [[nodiscard]] Result {
public:
    Result(T value)
        : m_value(std::move(value))
    {
    }
    static Result failure(Status status) { return Result(std::move(status), 0); }

    explicit operator bool() const { return m_value.has_value(); }
    bool has_value() const { return m_value.has_value(); }
    Status const& status() const { return m_status; }

    // Test the result first: the assert is the only check, and NDEBUG builds drop it.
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

private:
    // The unused int keeps this apart from the value constructor when T and Status are the same
    // type, as in Result<int>.
    Result(Status status, int)
        : m_status(std::move(status))
    {
    }
    std::optional<T> m_value;
    Status m_status {};
};

// The success-or-status form for operations without a value of their own.
template<typename Status>
class [[nodiscard]] Result<void, Status> {
public:
    Result() = default;
    static Result failure(Status status)
    {
        Result result;
        result.m_failed = true;
        result.m_status = std::move(status);
        return result;
    }

    explicit operator bool() const { return !m_failed; }
    Status const& status() const { return m_status; }

private:
    bool m_failed = false;
    Status m_status {};
};

} // namespace harkwell
