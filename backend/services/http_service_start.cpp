// The product's start: the registry behind the streams and the shared logger.
#include "backend/config/config.h"
#include "backend/logwrap/log_wrap.h"
#include "backend/services/config_stream_backend.h"
#include "backend/services/http_service.h"

namespace tavrin::services {

void httpsrvService::Start(AppContext ctx, config::Config conf, std::shared_ptr<logwrap::LogWrap> logger) {
  auto backend = std::make_shared<ConfigStreamBackend>(std::move(conf));
  LogSink sink = [logger](int level, std::string_view message) {
    if (!logger) return;
    if (level == 0) {
      logger->Error(message);
    } else if (level == 1) {
      logger->Info(message);
    } else {
      logger->Debug(message);
    }
  };
  (void)ctx;  // never cancelled and without deadline: the exec deadline needs nothing from it
  UseBackend(std::move(backend), std::move(sink));
  startHTTPServer(kDefaultPort);
}

}  // namespace tavrin::services
