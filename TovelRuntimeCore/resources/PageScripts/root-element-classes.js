(function (major) { void major; })
