#pragma once

#include <string>
#include <string_view>

// A shared library opened while the program runs instead of linked to it: the
// program then starts without loading it and its own dependencies, and runs on,
// with that feature missing, where it is absent.
class SharedLibrary {
public:
    // Opens the library with every symbol bound at once; see error() when not.
    explicit SharedLibrary(const std::string& fileName);
    // Closes it unless it is kept.
    ~SharedLibrary();
    SharedLibrary(const SharedLibrary&) = delete;
    SharedLibrary& operator=(const SharedLibrary&) = delete;

    // Empty while the library is open and every function asked for was found; else
    // the first reason it is not usable, naming the file.
    const std::string& error() const { return m_error; }
    bool usable() const { return m_error.empty(); }

    // Looks up a function by name, in the library and in those it brings; null (and
    // an error) when it is missing.
    template <typename Function> void resolve(Function*& function, const char* name) {
        function = reinterpret_cast<Function*>(symbol(name));
    }
    // Marks it unusable for a reason of the caller's (another version, say); it is
    // closed when this object ends.
    void refuse(std::string_view reason);
    // Leaves it loaded for the rest of the process, whatever becomes of this object:
    // for libraries whose threads or exit handlers may outlive their users.
    void keep() { m_kept = true; }

private:
    void* symbol(const char* name);

    std::string m_fileName;
    void* m_handle = nullptr;
    std::string m_error;
    bool m_kept = false;
};
