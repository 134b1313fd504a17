#pragma once
// A value or a 32-bit error code, never both. Every access to the side that is
// not held throws bad_expected_access instead of reading the wrong member, so a
// caller that forgets to check fails loudly rather than quietly.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <type_traits>
#include <utility>
#include <variant>

namespace stdext {

class bad_expected_access : public std::exception {
public:
    const char* what() const noexcept override { return "bad expected access"; }
};

// The error side of an expected, kept apart so that an error can never be
// taken for a value when the two types are the same (expected<int32_t>).
template <class E>
class unexpected {
public:
    constexpr explicit unexpected(E error) noexcept(std::is_nothrow_move_constructible_v<E>)
        : error_(std::move(error)) {}

    constexpr const E& error() const noexcept { return error_; }

private:
    E error_;
};

template <class E>
unexpected(E) -> unexpected<E>;

namespace details {
template <class U>
struct is_unexpected : std::false_type {};
template <class E>
struct is_unexpected<unexpected<E>> : std::true_type {};

// What may become the value of an expected<T>: anything T can be built from,
// except an error or another expected of the same kind.
template <class U, class T, class Expected>
concept value_source = !std::is_same_v<std::remove_cvref_t<U>, Expected> &&
                       !is_unexpected<std::remove_cvref_t<U>>::value && std::is_constructible_v<T, U>;
}  // namespace details

template <class T, class E = std::int32_t>
class [[nodiscard]] expected {
    static_assert(!std::is_reference_v<T> && !std::is_void_v<T>, "expected holds an object value");

    // Index 0 holds the value and index 1 the error; indices rather than types
    // keep the two apart when T and E are the same type.
    static constexpr std::size_t value_index = 0;
    static constexpr std::size_t error_index = 1;

public:
    using value_type = T;
    using error_type = E;

    template <details::value_source<T, expected> U = T>
    constexpr explicit(!std::is_convertible_v<U, T>) expected(U&& value)
        : storage_(std::in_place_index<value_index>, std::forward<U>(value)) {}

    template <class G>
    requires std::is_constructible_v<E, const G&>
    constexpr expected(const unexpected<G>& error)
        : storage_(std::in_place_index<error_index>, error.error()) {}

    constexpr bool has_value() const noexcept { return storage_.index() == value_index; }
    constexpr explicit operator bool() const noexcept { return has_value(); }

    constexpr T& value() & { return *checked<value_index>(&storage_); }
    constexpr const T& value() const& { return *checked<value_index>(&storage_); }
    constexpr T&& value() && { return std::move(*checked<value_index>(&storage_)); }

    constexpr const E& error() const { return *checked<error_index>(&storage_); }

    constexpr T& operator*() & { return value(); }
    constexpr const T& operator*() const& { return value(); }
    constexpr T&& operator*() && { return std::move(*this).value(); }
    constexpr T* operator->() { return &value(); }
    constexpr const T* operator->() const { return &value(); }

    template <class U>
    constexpr T value_or(U&& fallback) const& {
        return has_value() ? value() : static_cast<T>(std::forward<U>(fallback));
    }
    template <class U>
    constexpr T value_or(U&& fallback) && {
        return has_value() ? std::move(*this).value() : static_cast<T>(std::forward<U>(fallback));
    }

private:
    template <std::size_t index, class Storage>
    static constexpr auto checked(Storage* storage) {
        auto* held = std::get_if<index>(storage);
        if (held == nullptr) throw bad_expected_access();
        return held;
    }

    std::variant<T, E> storage_;
};

}  // namespace stdext
