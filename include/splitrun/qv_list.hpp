#pragma once
// The list of strings that crosses the provider interface.
//
// A list is used by the other module only through its table of virtual
// operations, so the order of the operations below is the binary interface;
// the code behind them is always that of the module that created the list.
// Neither the list nor its enumerators may be destroyed by another module: a
// list has no virtual destructor, and an enumerator is destroyed by its own
// Release, which runs its creator's code and allocator (neither has a public
// destructor, so `delete` through the interface does not compile).
//
// A refused Remove and a full list raise standard exceptions. A module built
// without exceptions (-fno-exceptions, or _HAS_EXCEPTIONS=0 with MSVC's
// library) cannot raise them, so there both end the process through
// std::terminate, as a string with a broken guard does: carrying on would
// unlink a node that is not there. QV_HAS_EXCEPTIONS tells which of the two a
// translation unit got; define it to 0 or 1 before this header to choose.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>

// Tested after the includes: MSVC's library defines _HAS_EXCEPTIONS (1 unless
// the host set it to 0) in the headers above.
#if !defined(QV_HAS_EXCEPTIONS)
#if (defined(__cpp_exceptions) || defined(__EXCEPTIONS) || defined(_CPPUNWIND)) && \
    !(defined(_HAS_EXCEPTIONS) && _HAS_EXCEPTIONS == 0)
#define QV_HAS_EXCEPTIONS 1
#else
#define QV_HAS_EXCEPTIONS 0
#endif
#endif

namespace qv {

namespace detail {

// Raises Error(what), or ends the process where exceptions are off.
template <typename Error>
[[noreturn]] void Refuse(const char* what) {
#if QV_HAS_EXCEPTIONS
    throw Error(what);
#else
    static_cast<void>(what);
    std::terminate();
#endif
}

}  // namespace detail

// Status of GetFirst and GetLast on an empty list (the system's "not found").
inline constexpr std::int32_t kErrorNotFound = 1168;

template <typename TString>
struct ListNode {
    ListNode* next;
    ListNode* prev;
    TString string;
};

template <typename TString>
class IListEnum {
public:
    virtual bool IsValid() const = 0;
    virtual void Next() = 0;
    virtual TString* Current() const = 0;
    virtual void Release() = 0;
    virtual void Reset() = 0;

protected:
    // Not virtual: MSVC gives a virtual destructor one slot of the table and
    // GCC and clang two, so an enumerator with one would have a table that
    // differs between the modules. Release destroys it, in its creator's code.
    IListEnum() = default;
    IListEnum(const IListEnum&) = default;
    IListEnum& operator=(const IListEnum&) = default;
    ~IListEnum() = default;
};

template <typename TString>
class IConstListEnum {
public:
    virtual bool IsValid() const = 0;
    virtual void Next() = 0;
    virtual const TString* Current() const = 0;
    virtual void Release() = 0;
    virtual void Reset() = 0;

protected:
    // Not virtual: MSVC gives a virtual destructor one slot of the table and
    // GCC and clang two, so an enumerator with one would have a table that
    // differs between the modules. Release destroys it, in its creator's code.
    IConstListEnum() = default;
    IConstListEnum(const IConstListEnum&) = default;
    IConstListEnum& operator=(const IConstListEnum&) = default;
    ~IConstListEnum() = default;
};

template <typename TString>
class IList {
public:
    virtual std::int32_t Append(const TString& string) = 0;
    virtual std::int32_t Prepend(const TString& string) = 0;
    // MSVC lays out the overloads of one name in reverse order of declaration;
    // declaring them the other way round keeps the const one first everywhere.
#if defined(_MSC_VER)
    virtual TString* Last() = 0;
    virtual const TString* Last() const = 0;
#else
    virtual const TString* Last() const = 0;
    virtual TString* Last() = 0;
#endif
    virtual std::int32_t GetLast(TString& string) = 0;
#if defined(_MSC_VER)
    virtual TString* First() = 0;
    virtual const TString* First() const = 0;
#else
    virtual const TString* First() const = 0;
    virtual TString* First() = 0;
#endif
    virtual std::int32_t GetFirst(TString& string) = 0;
    virtual void Remove(IListEnum<TString>& position) = 0;
    virtual IConstListEnum<TString>* GetConstEnum() const = 0;
    virtual IListEnum<TString>* GetEnum() = 0;
    virtual void Clear() = 0;
    virtual std::uint64_t Count() const = 0;

protected:
    IList() = default;
    IList(const IList&) = default;
    IList& operator=(const IList&) = default;
    ~IList() = default;
};

template <typename TString>
class List;

// Both enumerators keep the address of the list's sentinel pointer rather than
// the sentinel itself, and start at the element that follows it.
template <typename TString>
class ListEnum final : public IListEnum<TString> {
public:
    using Node = ListNode<TString>;

    explicit ListEnum(Node* const* sentinel) noexcept : m_sentinel(sentinel), m_current((*sentinel)->next) {}
    ListEnum(const ListEnum&) = delete;
    ListEnum& operator=(const ListEnum&) = delete;

    bool IsValid() const override { return m_current != *m_sentinel; }
    void Next() override { m_current = m_current->next; }
    TString* Current() const override { return &m_current->string; }
    void Release() override { delete this; }
    void Reset() override { m_current = (*m_sentinel)->next; }

private:
    friend class List<TString>;

    Node* const* m_sentinel;
    Node* m_current;
};

template <typename TString>
class ConstListEnum final : public IConstListEnum<TString> {
public:
    using Node = ListNode<TString>;

    explicit ConstListEnum(Node* const* sentinel) noexcept
        : m_sentinel(sentinel), m_current((*sentinel)->next) {}
    ConstListEnum(const ConstListEnum&) = delete;
    ConstListEnum& operator=(const ConstListEnum&) = delete;

    bool IsValid() const override { return m_current != *m_sentinel; }
    void Next() override { m_current = m_current->next; }
    const TString* Current() const override { return &m_current->string; }
    void Release() override { delete this; }
    void Reset() override { m_current = (*m_sentinel)->next; }

private:
    Node* const* m_sentinel;
    const Node* m_current;
};

// A circular doubly linked list around a heap-allocated sentinel node.
template <typename TString>
class List final : public IList<TString> {
public:
    using Node = ListNode<TString>;

    // As many nodes as the address space could hold.
    static constexpr std::uint64_t kMaxCount = 768614336404564650ULL;

    List() : m_sentinel(new Node{}) { m_sentinel->next = m_sentinel->prev = m_sentinel; }
    List(const List&) = delete;
    List& operator=(const List&) = delete;
    ~List() {
        DeleteNodes();
        delete m_sentinel;
    }

    std::int32_t Append(const TString& string) override {
        LinkBefore(m_sentinel, MakeNode(string));
        return 0;
    }
    std::int32_t Prepend(const TString& string) override {
        LinkBefore(m_sentinel->next, MakeNode(string));
        return 0;
    }

    const TString* Last() const override { return m_count != 0 ? &m_sentinel->prev->string : nullptr; }
    TString* Last() override { return m_count != 0 ? &m_sentinel->prev->string : nullptr; }
    std::int32_t GetLast(TString& string) override { return CopyOut(Last(), string); }

    const TString* First() const override { return m_count != 0 ? &m_sentinel->next->string : nullptr; }
    TString* First() override { return m_count != 0 ? &m_sentinel->next->string : nullptr; }
    std::int32_t GetFirst(TString& string) override { return CopyOut(First(), string); }

    // The enumerator must come from this list and stand on an element;
    // anything else would unlink the sentinel or another list's node.
    void Remove(IListEnum<TString>& position) override {
        auto& at = static_cast<ListEnum<TString>&>(position);
        if (at.m_sentinel != &m_sentinel || at.m_current == m_sentinel) {
            detail::Refuse<std::invalid_argument>("enumerator not on an element of this list");
        }
        Node* node = at.m_current;
        node->prev->next = node->next;
        node->next->prev = node->prev;
        --m_count;
        at.m_current = node->next;
        delete node;
    }

    IConstListEnum<TString>* GetConstEnum() const override { return new ConstListEnum<TString>(&m_sentinel); }
    IListEnum<TString>* GetEnum() override { return new ListEnum<TString>(&m_sentinel); }

    void Clear() override {
        DeleteNodes();
        m_sentinel->next = m_sentinel->prev = m_sentinel;
        m_count = 0;
    }

    std::uint64_t Count() const override { return m_count; }

private:
    Node* MakeNode(const TString& string) {
        if (m_count >= kMaxCount) detail::Refuse<std::length_error>("list too long");
        Node* node = new Node{};
        node->string.CopyFrom(string);
        ++m_count;
        return node;
    }

    static void LinkBefore(Node* position, Node* node) noexcept {
        node->next = position;
        node->prev = position->prev;
        position->prev->next = node;
        position->prev = node;
    }

    static std::int32_t CopyOut(const TString* element, TString& string) {
        if (element == nullptr) return kErrorNotFound;
        string.CopyFrom(*element);
        return 0;
    }

    void DeleteNodes() noexcept {
        Node* node = m_sentinel->next;
        while (node != m_sentinel) {
            Node* next = node->next;
            delete node;
            node = next;
        }
    }

    Node* m_sentinel;
    std::uint64_t m_count = 0;
};

}  // namespace qv
