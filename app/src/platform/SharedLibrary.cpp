/*
 * Wraps dlopen, dlsym and dlclose: the constructor records a load failure, lookups and refusals
 * record the first reason the library is unusable, and the destructor closes the handle unless it
 * was kept.
 */
#include "platform/SharedLibrary.h"

#include <dlfcn.h>

namespace {

std::string loaderError() {
    const char* text = dlerror();
    return text ? std::string(text) : std::string("unknown reason");
}

} // namespace

SharedLibrary::SharedLibrary(const std::string& fileName) : m_fileName(fileName) {
    m_handle = dlopen(fileName.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        m_error = fileName + " could not be loaded: " + loaderError();
    }
}

SharedLibrary::~SharedLibrary() {
    if (m_handle && !m_kept) {
        dlclose(m_handle);
    }
}

void SharedLibrary::refuse(std::string_view reason) {
    // Only the first reason is kept, so a later missing symbol or refusal never hides the original
    // failure.
    if (m_error.empty()) {
        m_error = m_fileName + " is not usable: " + std::string(reason);
    }
}

void* SharedLibrary::symbol(const char* name) {
    if (!m_handle) {
        return nullptr;
    }
    void* address = dlsym(m_handle, name);
    if (!address) {
        refuse(std::string("it lacks ") + name);
    }
    return address;
}
