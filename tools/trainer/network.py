"""A finger's network, 20 → 32 → 16 → 3, and its fit by Adam.

A row of inputs holds five standardised quaternions (w, x, y, z), oldest first. A row of outputs is a standardised
position, which a tanh keeps within centre ± half_range.
"""

import numpy as np

WIDTHS = (20, 32, 16, 3)
RANGE_MARGIN = 1.3  # Keeps the extremes of the data off the flat ends of the tanh.

STEPS = 40_000
BATCH_SIZE = 256
PEAK_LEARNING_RATE = 3e-3
MEAN_DECAY, SQUARE_DECAY = 0.9, 0.999


class Network:
    def __init__(self, inputs, targets, rng):
        """Random weights, scaled so that the signals of this data start near unit size."""
        self.layers = [
            (np.float32(rng.normal(0, fan_in**-0.5, (fan_out, fan_in))), np.zeros(fan_out, np.float32))
            for fan_in, fan_out in zip(WIDTHS, WIDTHS[1:])
        ]
        weights, bias = self.layers[0]
        weights /= inputs.std(axis=0)
        bias -= weights @ inputs.mean(axis=0)
        low, high = targets.min(axis=0), targets.max(axis=0)
        self.centre = np.float32((high + low) / 2)
        self.half_range = np.float32(RANGE_MARGIN * (high - low) / 2)

    def signals(self, inputs):
        """What enters each layer, and last what leaves the tanh."""
        signals = [inputs]
        for weights, bias in self.layers[:-1]:
            signals.append(np.maximum(signals[-1] @ weights.T + bias, 0))
        weights, bias = self.layers[-1]
        return signals + [np.tanh(signals[-1] @ weights.T + bias)]

    def __call__(self, inputs):
        return self.signals(inputs)[-1] * self.half_range + self.centre

    def gradients(self, inputs, targets, axis_weights):
        """Of half the weighted mean square error, for each layer's weights and then its bias."""
        *entering, bounded = self.signals(inputs)
        error = bounded * self.half_range + self.centre - targets
        delta = error * axis_weights * self.half_range * (1 - bounded**2) / len(inputs)
        gradients = []
        for (weights, _), signal in zip(reversed(self.layers), reversed(entering)):
            gradients = [delta.T @ signal, delta.sum(axis=0)] + gradients
            delta = (delta @ weights) * (signal > 0)
        return gradients


def fit(inputs, targets, axis_weights, rng):
    network = Network(inputs, targets, rng)
    parameters = [array for layer in network.layers for array in layer]
    means = [np.zeros_like(array) for array in parameters]
    squares = [np.zeros_like(array) for array in parameters]
    for step in range(1, STEPS + 1):
        batch = rng.integers(len(inputs), size=BATCH_SIZE)
        rate = PEAK_LEARNING_RATE * (1 + np.cos(np.pi * step / STEPS)) / 2
        rate *= np.sqrt(1 - SQUARE_DECAY**step) / (1 - MEAN_DECAY**step)
        gradients = network.gradients(inputs[batch], targets[batch], axis_weights)
        for array, gradient, mean, square in zip(parameters, gradients, means, squares):
            mean += (1 - MEAN_DECAY) * (gradient - mean)
            square += (1 - SQUARE_DECAY) * (gradient**2 - square)
            array -= rate * mean / (np.sqrt(square) + 1e-8)
    return network
