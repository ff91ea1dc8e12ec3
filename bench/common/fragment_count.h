#pragma once
// Fragments a stretch of drawing shades, and samples that pass the depth
// test, from the driver's own counters. Unlike times they do not depend on
// the machine's load, so they show whether two sides of a comparison do the
// same work.
#include <GL/glew.h>

#include <cstdint>

//
// GL_SAMPLES_PASSED queries do not nest: around drawing that issues its own
// occlusion queries, Begin(false) counts shaded fragments only.
class TFragmentCount {
 public:
  void Begin(bool countPassed = true) {
    if (!GLEW_ARB_pipeline_statistics_query) return;
    glGenQueries(countPassed ? 2 : 1, queries_);
    glBeginQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB, queries_[0]);
    if (countPassed) glBeginQuery(GL_SAMPLES_PASSED, queries_[1]);
  }
  void End() {
    if (!queries_[0]) return;
    if (queries_[1]) glEndQuery(GL_SAMPLES_PASSED);
    glEndQuery(GL_FRAGMENT_SHADER_INVOCATIONS_ARB);
    GLuint64 shadedCount = 0, passedCount = 0;
    glGetQueryObjectui64v(queries_[0], GL_QUERY_RESULT, &shadedCount);
    if (queries_[1]) glGetQueryObjectui64v(queries_[1], GL_QUERY_RESULT, &passedCount);
    glDeleteQueries(queries_[1] ? 2 : 1, queries_);
    queries_[0] = queries_[1] = 0;
    shaded = shadedCount;
    passed = passedCount;
  }
  uint64_t shaded = 0, passed = 0;  // both 0 when the driver has no such counters

 private:
  GLuint queries_[2] = {0, 0};
};
