// Runs a caller's code as the body of an asynchronous function in an
// isolated world: the code arrives as a string literal and runs by direct
// eval, so its completion value is the answer; a promise it yields is
// awaited, and a throw or rejection fails the call.
return await (async () => {
  const __tovelCode = __tovelCodeLiteral__;
  const __tovelEvaluate = async () => {
    return eval(__tovelCode);
  };
  return await __tovelEvaluate();
})();
