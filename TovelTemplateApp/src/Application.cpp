#include "TovelTemplateApp/Application.hpp"

#include "Platform/Fatal.hpp"

namespace tovel {

std::shared_ptr<Application> App() {
  try {
    return platform::Application::sharedAs<Application>();
  } catch (const platform::ApplicationError& error) {
    platform::fatalError(error.what());
  }
}

// PLACEHOLDER (appclass)
void Application::setUpSystemLog() {}
void Application::setUpFileLog() {}
void Application::setUpSentry() {}
void Application::setUpAsyncLogging() {}
void Application::unsafeSwizzle() {}

}  // namespace tovel
