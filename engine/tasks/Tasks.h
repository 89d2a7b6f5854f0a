#pragma once
// Everything of the task library in one include.
#include "engine/tasks/AsyncSemaphore.h"
#include "engine/tasks/CancellationToken.h"
#include "engine/tasks/Delay.h"
#include "engine/tasks/MainThread.h"
#include "engine/tasks/ManualResetEvent.h"
#include "engine/tasks/Run.h"
#include "engine/tasks/Task.h"
#include "engine/tasks/TaskCompletionSource.h"
#include "engine/tasks/ThreadPool.h"
#include "engine/tasks/TimerQueue.h"
#include "engine/tasks/WhenAll.h"
#include "engine/tasks/WhenAny.h"
