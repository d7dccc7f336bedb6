#pragma once
// The logging library in one include: domains, messages, metadata, the
// error model, the logger facade, its configuration and traces.

#include "PelmoraLog/Error/AnyError.hpp"
#include "PelmoraLog/Error/ErrorMetadata.hpp"
#include "PelmoraLog/Error/PelmoraError.hpp"
#include "PelmoraLog/Log/Configuration.hpp"
#include "PelmoraLog/Log/Domain.hpp"
#include "PelmoraLog/Log/EventValues.hpp"
#include "PelmoraLog/Log/File.hpp"
#include "PelmoraLog/Log/Formats.hpp"
#include "PelmoraLog/Log/Logger.hpp"
#include "PelmoraLog/Log/Message.hpp"
#include "PelmoraLog/Log/MessageEvent.hpp"
#include "PelmoraLog/Log/Metadata.hpp"
#include "PelmoraLog/Log/MetadataText.hpp"
#include "PelmoraLog/Log/SensitiveDataRedactor.hpp"
#include "PelmoraLog/Log/SourceCodeLocation.hpp"
#include "PelmoraLog/Log/TagsAndMeasurements.hpp"
#include "PelmoraLog/Trace/Trace.hpp"
